# The headless player is run by its tests.
if(TARGET vesk-headless)
  add_dependencies(${VESK_TEST_TARGET} vesk-headless)
endif()
if(TARGET vesk-pack)
  add_dependencies(${VESK_TEST_TARGET} vesk-pack)
endif()
