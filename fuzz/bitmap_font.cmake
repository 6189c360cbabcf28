# The bitmap and font target reads through the graphics library.
target_link_libraries(fuzz_${name} PRIVATE grafkt7w ufs_kt7w Mathkt7w)
