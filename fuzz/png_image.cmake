# The image target reads through the asset tools' shared code, and through libpng.
find_package(PNG REQUIRED)
target_link_libraries(fuzz_${name} PRIVATE zor_assets PNG::PNG)
