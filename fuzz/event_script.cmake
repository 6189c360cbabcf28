# The script reader and the device-state walk live in the event library.
target_link_libraries(fuzz_${name} PRIVATE Evt_kt7w)
