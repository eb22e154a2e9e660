# The character pictures are in an archive written at run time by the project's
# RAR writer and read through the project's unrar library.
if(TARGET vesk_rar_writer)
  target_link_libraries(${VESK_TEST_TARGET} PRIVATE vesk_rar_writer)
  target_compile_definitions(${VESK_TEST_TARGET} PRIVATE VESK_HAVE_RAR_WRITER=1)
endif()
if(TARGET unrar)
  add_dependencies(${VESK_TEST_TARGET} unrar)
endif()
