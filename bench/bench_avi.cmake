# The movie decoder benchmark compares with libavcodec's msrle decoder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/ZORAVI)
target_link_libraries(bench_${name} PRIVATE aviencode_core PkgConfig::AVCODEC)
target_compile_definitions(bench_${name} PRIVATE ZOR_DEMO_INTRO="${CMAKE_BINARY_DIR}/demo/intro.avi")
find_package(PNG REQUIRED)
target_link_libraries(bench_${name} PRIVATE PNG::PNG)
