# A stand-in configuration library exporting VeskStorageConfig, kept beside the
# test program (not in bin/, where the real libVeskConfig.so lives).
add_library(vesk_storage_config_stub SHARED ${CMAKE_CURRENT_SOURCE_DIR}/services/sysutils/standalone/storage_config_stub.cpp)
set_target_properties(vesk_storage_config_stub PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin
  CXX_VISIBILITY_PRESET hidden)
vesk_warnings(vesk_storage_config_stub)
add_dependencies(${VESK_TEST_TARGET} vesk_storage_config_stub)
target_compile_definitions(${VESK_TEST_TARGET} PRIVATE
  VESK_STORAGE_CONFIG_STUB="$<TARGET_FILE:vesk_storage_config_stub>")
