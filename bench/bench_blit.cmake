# The blitter benchmark compares with Allegro 4.4 (liballegro4-dev) on 8-bit memory bitmaps.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ALLEGRO4 REQUIRED IMPORTED_TARGET allegro)
target_link_libraries(bench_${name} PRIVATE grafkt7w PkgConfig::ALLEGRO4 zor_warnings)
target_compile_definitions(bench_${name} PRIVATE ZOR_DEMO_DRONE="${CMAKE_BINARY_DIR}/demo/stage/PICS/drone.pic")
