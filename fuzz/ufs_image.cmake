# The UFS image target reads images through the archive library.
target_link_libraries(fuzz_${name} PRIVATE ufs_kt7w)
