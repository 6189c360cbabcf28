# The voice benchmark compares with SDL_mixer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2MIXER REQUIRED IMPORTED_TARGET SDL2_mixer)
target_link_libraries(bench_${name} PRIVATE snd_kt7w_testing zor_soundkit_headers PkgConfig::SDL2MIXER zor_warnings)
# It drives the kit directly: the sound library's test twin, found first through the RPATH.
set_target_properties(bench_${name} PROPERTIES SKIP_BUILD_RPATH ON)
target_link_options(bench_${name} PRIVATE -Wl,-rpath,${CMAKE_BINARY_DIR}/lib/testing
  -Wl,-rpath,${CMAKE_BINARY_DIR}/lib)
