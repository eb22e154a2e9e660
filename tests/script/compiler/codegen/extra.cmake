# The "vesk-psc run" driver is tested in-process.
target_sources(${VESK_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tools/vesk-psc/psc_run.cpp)
target_include_directories(${VESK_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tools/vesk-psc)
