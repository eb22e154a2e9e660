# The tests call the library directly; a plain C program also loads it the way a
# foreign caller would, by file name, and looks the export up.
target_link_libraries(${VESK_TEST_TARGET} PRIVATE VeskConfig)
add_executable(config_dlopen_check ${CMAKE_CURRENT_LIST_DIR}/dlopen_check.c)
set_target_properties(config_dlopen_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
target_include_directories(config_dlopen_check PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(config_dlopen_check PRIVATE ${CMAKE_DL_LIBS})
vesk_warnings(config_dlopen_check)
add_dependencies(config_dlopen_check VeskConfig)
add_test(NAME config.dlopen_c COMMAND config_dlopen_check $<TARGET_FILE:VeskConfig>)
set_tests_properties(config.dlopen_c PROPERTIES LABELS "unit;config" TIMEOUT 60)
# The product texts the library was built with, to compare against.
vesk_config_product_definitions(${VESK_TEST_TARGET})
