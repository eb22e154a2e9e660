# The runtime's folders keep their layering: no include runs from a folder to one above it
# or beside it (layers.cmake, which holds the order).
add_test(NAME script_runtime.layers
         COMMAND ${CMAKE_COMMAND} -DRUNTIME=${PROJECT_SOURCE_DIR}/src/script/runtime -P ${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
set_tests_properties(script_runtime.layers PROPERTIES LABELS unit TIMEOUT 60)
