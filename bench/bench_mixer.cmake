# The mixer benchmark compares with libsamplerate's linear converter.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
target_link_libraries(bench_${name} PRIVATE snd_kt7w zor_soundkit_headers PkgConfig::SAMPLERATE zor_warnings)
