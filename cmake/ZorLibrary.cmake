# zor_add_library(<name> <sources...> [LINKS <deliverables...>])
# One engine deliverable: a shared library with the public headers, its own hidden copy
# of the foundation sources, links to the deliverables it imports, a zor::<name> alias,
# no undefined symbols (except in the fuzz build, which leaves the sanitizer and
# coverage symbols to the fuzz program) and installation into the zor package.
function(zor_add_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_library(${name} SHARED ${ARG_UNPARSED_ARGUMENTS} ${ZOR_FOUNDATION_SOURCES})
  add_library(zor::${name} ALIAS ${name})
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/core/shared)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE zor_warnings)
  # The core exports ZORDiskFile to games and plug-ins; the others keep their copy hidden.
  if(NOT name STREQUAL "mem_kt7w")
    target_compile_definitions(${name} PRIVATE ZOR_OWN_DISKFILE)
  endif()
  if(NOT ZOR_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
  install(TARGETS ${name} EXPORT zorTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
