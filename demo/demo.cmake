# The demo story's storage archive: the generator draws the pictures, synthesises
# the sounds and turns the scenario and ini files into the engine's UTF-16 text;
# vesk-pack then packs that folder, encrypted (data and headers) with the
# password the engine derives from the product pass-phrase.
# A fuzz build without its unit tests needs no demo.
if(VESK_FUZZ AND NOT VESK_TESTS)
  return()
endif()

set(_demo_dir ${CMAKE_CURRENT_SOURCE_DIR})
file(GLOB _demo_generator_sources CONFIGURE_DEPENDS ${_demo_dir}/generator/*.cpp ${_demo_dir}/generator/*.h)
add_executable(vesk-demo-assets ${_demo_generator_sources})
target_link_libraries(vesk-demo-assets PRIVATE Qt6::Gui PkgConfig::SNDFILE)
set_target_properties(vesk-demo-assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
vesk_warnings(vesk-demo-assets)

# The password is the lower-case hex MD5 of the pass-phrase's UTF-8 bytes. It goes
# into a build-folder file that only the pack step reads, never onto a command
# line; file(CONFIGURE) rewrites it only when it changes, so the pack reruns then.
string(MD5 _demo_password "${VESK_PRODUCT_PASSPHRASE}")
set(_demo_secret ${CMAKE_CURRENT_BINARY_DIR}/archive_password.cmake)
file(CONFIGURE OUTPUT ${_demo_secret} CONTENT "set(VESK_DEMO_PASSWORD \"${_demo_password}\")\n")
file(CHMOD ${_demo_secret} PERMISSIONS OWNER_READ OWNER_WRITE)
unset(_demo_password)

file(GLOB _demo_story CONFIGURE_DEPENDS ${_demo_dir}/story/*)
set(_demo_content ${CMAKE_CURRENT_BINARY_DIR}/content)
set(VESK_DEMO_ARCHIVE ${VESK_BIN_DIR}/${VESK_PRODUCT_ARCHIVE})

add_custom_command(
  OUTPUT ${VESK_DEMO_ARCHIVE}
  # Leak reports of the Qt application object would fail sanitizer builds here.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:vesk-demo-assets> ${_demo_dir}/story ${_demo_content} ${VESK_PRODUCT_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -DPACK_TOOL=$<TARGET_FILE:vesk-pack> -DCONTENT=${_demo_content}
          -DARCHIVE=${VESK_DEMO_ARCHIVE} -DSECRET=${_demo_secret} -P ${_demo_dir}/pack.cmake
  DEPENDS vesk-demo-assets vesk-pack ${_demo_story} ${_demo_dir}/pack.cmake ${_demo_secret}
  COMMENT "Making the demo story's storage archive ${VESK_PRODUCT_ARCHIVE}"
  VERBATIM)
add_custom_target(vesk_demo_archive ALL DEPENDS ${VESK_DEMO_ARCHIVE})
# The demo tests read this archive; their program is declared before this folder.
if(TARGET test_demo)
  add_dependencies(test_demo vesk_demo_archive)
endif()
