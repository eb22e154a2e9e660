# The single-instance test starts several copies of this helper at once.
add_executable(single_instance_probe ${CMAKE_CURRENT_SOURCE_DIR}/platform/standalone/single_instance_probe.cpp)
target_link_libraries(single_instance_probe PRIVATE vesk_platform)
set_target_properties(single_instance_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
vesk_warnings(single_instance_probe)
add_dependencies(${VESK_TEST_TARGET} single_instance_probe)
