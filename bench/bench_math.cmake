# The math benchmark compares with the fixed-point sine and arc tangent of Allegro 4.4.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ALLEGRO4 REQUIRED IMPORTED_TARGET allegro)
target_link_libraries(bench_${name} PRIVATE Mathkt7w PkgConfig::ALLEGRO4)
