# The movie target reads movies and cache files through the movie library and decodes
# frames with its decoder; the encoder makes the valid movie the cache inputs belong to.
target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/ZORAVI)
target_link_libraries(fuzz_${name} PRIVATE avi_kt7w grafkt7w snd_kt7w aviencode_core)
