# The music benchmark compares with FluidSynth's own MIDI file player; the kit's reader,
# sequencer and output are compiled in, the driver file is loaded as the kit loads it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)
target_sources(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/music/fluid_player.cpp
  ${PROJECT_SOURCE_DIR}/sound/kit/smf.cpp ${PROJECT_SOURCE_DIR}/sound/kit/midi_sequencer.cpp
  ${PROJECT_SOURCE_DIR}/sound/kit/midi_output.cpp)
# fluidsynth.h's flags only for the file that includes it.
set_source_files_properties(${PROJECT_SOURCE_DIR}/bench/music/fluid_player.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${FLUIDSYNTH_INCLUDE_DIRS}" COMPILE_OPTIONS "${FLUIDSYNTH_CFLAGS_OTHER}")
target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench
  ${PROJECT_SOURCE_DIR}/sound/kit ${PROJECT_SOURCE_DIR}/tests/music)
target_link_libraries(bench_${name} PRIVATE ${FLUIDSYNTH_LINK_LIBRARIES} zor_warnings)
target_compile_definitions(bench_${name} PRIVATE HMIMDRV_PATH="$<TARGET_FILE:kit_hmimdrv>")
add_dependencies(bench_${name} kit_hmimdrv)
