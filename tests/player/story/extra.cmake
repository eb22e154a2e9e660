# The fixture story is packed at run time by the project's RAR writer and played
# by the headless player, which reads it through the project's unrar library.
if(TARGET vesk_rar_writer)
  target_link_libraries(${VESK_TEST_TARGET} PRIVATE vesk_rar_writer)
  target_compile_definitions(${VESK_TEST_TARGET} PRIVATE VESK_HAVE_RAR_WRITER=1)
endif()
foreach(dep vesk-headless unrar)
  if(TARGET ${dep})
    add_dependencies(${VESK_TEST_TARGET} ${dep})
  endif()
endforeach()
