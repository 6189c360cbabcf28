# The archive benchmark compares with PhysicsFS 3.0 reading the same files from a zip
# archive stored without compression.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PHYSFS REQUIRED IMPORTED_TARGET physfs)
target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/ufs)
target_link_libraries(bench_${name} PRIVATE ufs_kt7w PkgConfig::PHYSFS)
