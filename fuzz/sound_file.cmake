# The sound file target reads through sndbank's conversion (libsndfile, libsamplerate).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_SOUND_FILE REQUIRED IMPORTED_TARGET sndfile samplerate)
target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/sndbank/convert.cpp)
target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/sndbank)
target_link_libraries(fuzz_${name} PRIVATE PkgConfig::FUZZ_SOUND_FILE)
