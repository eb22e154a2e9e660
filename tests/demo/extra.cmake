# The demo tests read the archive the build makes, through the configuration
# library and the unrar library beside the program, and compile the scenario.
# (The archive itself is made later in the configure; demo/demo.cmake adds
# that dependency.)
foreach(dep VeskConfig unrar vesk-pack vesk-headless vesk)
  if(TARGET ${dep})
    add_dependencies(${VESK_TEST_TARGET} ${dep})
  endif()
endforeach()
target_link_libraries(${VESK_TEST_TARGET} PRIVATE vesk_script_compiler vesk_services_sound ${CMAKE_DL_LIBS})
if(TARGET vesk-headless)
  add_dependencies(${VESK_TEST_TARGET} vesk-headless)
endif()
