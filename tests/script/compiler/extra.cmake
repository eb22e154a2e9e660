# The tool test runs vesk-psc from the build's bin folder.
add_dependencies(${VESK_TEST_TARGET} vesk-psc)
