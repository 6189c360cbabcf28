# The registry target reads tyr.ini with the core library's own line rules as well.
target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/core)
