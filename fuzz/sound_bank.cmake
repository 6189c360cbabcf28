# The sound bank target compiles the bank's record reader itself.
target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/sound/bank_reader.cpp)
target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/sound)
