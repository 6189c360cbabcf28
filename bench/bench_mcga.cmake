# The window driver's refresh against SDL's own blit-and-update path, under SDL's dummy
# video driver; the conversions are compiled in to be measured one by one, on frames of the
# demo (bench/data, and its intro movie as built).
find_package(SDL2 REQUIRED)
find_package(PNG REQUIRED)
target_sources(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/drivers/mcga/convert.cpp)
target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/drivers
  ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/ZORAVI)
target_link_libraries(bench_${name} PRIVATE SDL2::SDL2 PNG::PNG zor_warnings)
target_compile_definitions(bench_${name} PRIVATE ZOR_BENCH_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
  ZOR_DEMO_INTRO="${CMAKE_BINARY_DIR}/demo/intro.avi")
add_dependencies(bench_${name} driver_mcga)
