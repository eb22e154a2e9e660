#!/usr/bin/env bash
# Configures and builds Vesk.  Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
shift || true
launcher=()
# Paths relative to the checkout, so clean clones share the compiler cache.
export CCACHE_BASEDIR="$here"
# Debug info names the build folder; without this every checkout would miss the cache.
export CCACHE_NOHASHDIR=1
# The test programs share a precompiled header: ccache caches what uses one only when told
# that no file relies on __DATE__ or __TIME__ and that the header may be newer than the compile.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
# VESK_JOBS caps the parallel compile jobs (default: every core).
jobs="${VESK_JOBS:-$(nproc)}"
# VESK_BUILD_TARGET narrows the build to one target (the fuzz build wants only its programs).
if [ -n "${VESK_BUILD_TARGET:-}" ]; then
  cmake --build "$build" -j"$jobs" --target "$VESK_BUILD_TARGET"
else
  cmake --build "$build" -j"$jobs"
fi
