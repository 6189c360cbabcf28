# The voice benchmark compares with SDL_mixer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2MIXER REQUIRED IMPORTED_TARGET SDL2_mixer)
target_link_libraries(bench_${name} PRIVATE snd_kt7w zor_soundkit_headers PkgConfig::SDL2MIXER zor_warnings)
