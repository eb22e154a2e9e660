# The 32-bit x86 build: the script runtime with its own call bridge (no libffi),
# the compiler, vesk-psc and the tests that need no Qt. Everything is linked
# statically, so qemu-i386 runs the programs on a 64-bit machine without any
# 32-bit libraries installed beside them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "VESK_I386 needs GCC with g++-multilib")
endif()
find_program(VESK_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_QEMU_I386})

# SSE2 arithmetic keeps the script's Double results bit-identical to the 64-bit
# build; the bridge itself works with the x87 stack where native code wants it.
add_compile_options(-m32 -msse2 -mfpmath=sse)
add_link_options(-m32 -static)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

set(CMAKE_UNITY_BUILD ${VESK_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
add_subdirectory(src/script/runtime)
add_subdirectory(src/script/compiler)
set(CMAKE_UNITY_BUILD OFF)
add_subdirectory(tools/vesk-psc)
if(VESK_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
