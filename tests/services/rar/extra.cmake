# The component tests load the project's unrar library from the build's bin folder.
if(TARGET unrar)
  add_dependencies(${VESK_TEST_TARGET} unrar)
endif()
