# mimalloc is loaded at run time (dlopen, local symbols) so that it never replaces glibc's
# malloc in the benchmark process; only its file name is needed here.
find_library(ZOR_MIMALLOC_SO NAMES libmimalloc.so.2 mimalloc REQUIRED)
get_filename_component(ZOR_MIMALLOC_REAL ${ZOR_MIMALLOC_SO} REALPATH)
target_compile_definitions(bench_${name} PRIVATE ZOR_MIMALLOC_LIBRARY="${ZOR_MIMALLOC_REAL}")
target_link_libraries(bench_${name} PRIVATE ${CMAKE_DL_LIBS})
