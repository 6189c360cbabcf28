# zor_add_library(<name> <sources...> [LINKS <deliverables...>])
# One engine deliverable: a shared library with the public headers, its own hidden copy
# of the foundation sources, links to the deliverables it imports, a zor::<name> alias,
# no undefined symbols (except in the fuzz build, which leaves the sanitizer and
# coverage symbols to the fuzz program) and installation into the zor package.
function(zor_add_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  # Without dlopen (the browser) the libraries are linked into the program.
  if(EMSCRIPTEN)
    set(kind STATIC)
  else()
    set(kind SHARED)
  endif()
  add_library(${name} ${kind} ${ARG_UNPARSED_ARGUMENTS} ${ZOR_FOUNDATION_SOURCES})
  add_library(zor::${name} ALIAS ${name})
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/core/shared)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE zor_warnings)
  # The core exports ZORDiskFile to games and plug-ins; the others keep their copy hidden.
  if(NOT name STREQUAL "mem_kt7w")
    target_compile_definitions(${name} PRIVATE ZOR_OWN_DISKFILE)
  endif()
  if(NOT ZOR_BUILD_FUZZ AND NOT EMSCRIPTEN)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
  if(NOT EMSCRIPTEN) # the browser build installs nothing: its page is its product
    install(TARGETS ${name} EXPORT zorTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endfunction()

# zor_add_builtin_plugin(<target> <sources...>)
# A plug-in linked into the program (the browser build): an object library whose sources
# register the plug-in under its file name with a static zor_platform::BuiltinPlugin, so
# that the engine finds it by the name it looks up. Programs link every one of them
# through the global property ZOR_BUILTIN_PLUGINS.
function(zor_add_builtin_plugin target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(${target} PRIVATE zor_warnings)
  set_property(GLOBAL APPEND PROPERTY ZOR_BUILTIN_PLUGINS ${target})
endfunction()
