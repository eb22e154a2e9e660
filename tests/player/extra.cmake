# The list of files the script cache's build identity hashes, as this build made it.
target_compile_definitions(${VESK_TEST_TARGET} PRIVATE
  VESK_IDENTITY_LIST="${CMAKE_BINARY_DIR}/src/player/build_identity_sources.txt")
