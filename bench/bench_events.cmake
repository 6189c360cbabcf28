# The event benchmark compares with SDL2's event queue.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(bench_${name} PRIVATE Evt_kt7w PkgConfig::SDL2 zor_warnings)
