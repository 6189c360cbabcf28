# The song target compiles the kit's reader and sequencer itself.
target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/sound/kit/smf.cpp
  ${PROJECT_SOURCE_DIR}/sound/kit/midi_sequencer.cpp)
target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/sound/kit)
