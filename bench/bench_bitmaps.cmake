# The bitmap and font benchmark compares with Allegro 4.4 (liballegro4-dev) on memory
# bitmaps and reads the default font the asset tools made.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ALLEGRO4 REQUIRED IMPORTED_TARGET allegro)
target_link_libraries(bench_${name} PRIVATE grafkt7w PkgConfig::ALLEGRO4 zor_warnings)
target_compile_definitions(bench_${name} PRIVATE ZOR_DATA_DIR="${CMAKE_BINARY_DIR}/data")
if(TARGET zor_data)
  add_dependencies(bench_${name} zor_data)
endif()
