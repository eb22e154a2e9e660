# Writes test archives with the writer and reads them through the built libunrar.so.
target_link_libraries(${VESK_TEST_TARGET} PRIVATE vesk_rar_writer ${CMAKE_DL_LIBS})
add_dependencies(${VESK_TEST_TARGET} unrar)
