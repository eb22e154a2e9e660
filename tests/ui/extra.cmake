target_link_libraries(${VESK_TEST_TARGET} PRIVATE Qt6::Test)
