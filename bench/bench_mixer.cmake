# The mixer benchmark compares with libsamplerate's linear converter.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
target_link_libraries(bench_${name} PRIVATE snd_kt7w_testing zor_soundkit_headers PkgConfig::SAMPLERATE zor_warnings)
# It drives the kit directly: the sound library's test twin, found first through the RPATH.
set_target_properties(bench_${name} PROPERTIES SKIP_BUILD_RPATH ON)
target_link_options(bench_${name} PRIVATE -Wl,-rpath,${CMAKE_BINARY_DIR}/lib/testing
  -Wl,-rpath,${CMAKE_BINARY_DIR}/lib)
