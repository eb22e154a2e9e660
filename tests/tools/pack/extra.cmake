# Runs the built vesk-pack (and libunrar.so beside it); libarchive is the
# independent reader of unencrypted archives, node-unrar-js of encrypted ones.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(${VESK_TEST_TARGET} PRIVATE PkgConfig::LIBARCHIVE ZLIB::ZLIB OpenSSL::Crypto)
add_dependencies(${VESK_TEST_TARGET} vesk-pack unrar)
target_compile_definitions(${VESK_TEST_TARGET} PRIVATE VESK_NODE_CHECKS_DIR="${PROJECT_SOURCE_DIR}/tests/node")
