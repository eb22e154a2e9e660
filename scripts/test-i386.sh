#!/usr/bin/env bash
# Builds the script runtime, the compiler and their tests for 32-bit x86 (static, no Qt,
# no libffi: the runtime's own call bridge) and runs them under qemu-i386.
# Usage: scripts/test-i386.sh [--build-only] [build-dir]   (VESK_JOBS caps the parallel jobs)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_only=0
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; fi
build="${1:-$here/build-i386}"
# Light optimisation keeps the build quick; these tests are about layout, not speed.
flags="-O1 -g1"
bash "$here/scripts/build.sh" "$build" -DVESK_I386=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags"
[ "$build_only" = 1 ] && exit 0
cd "$build"
ctest --output-on-failure -j"${VESK_JOBS:-$(nproc)}"
