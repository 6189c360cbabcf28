# The window driver's refresh against SDL's own blit-and-update path, under SDL's dummy
# video driver; the conversions are compiled in to be measured one by one.
find_package(SDL2 REQUIRED)
target_sources(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/drivers/mcga/convert.cpp)
target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/drivers
  ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(bench_${name} PRIVATE SDL2::SDL2 zor_warnings)
add_dependencies(bench_${name} driver_mcga)
