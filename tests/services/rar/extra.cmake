# The component tests load the project's unrar library from the build's bin folder.
if(TARGET unrar)
  add_dependencies(${VESK_TEST_TARGET} unrar)
endif()
# Volume sets are written by the archive writer of vesk-pack.
target_link_libraries(${VESK_TEST_TARGET} PRIVATE vesk_rar_writer)
