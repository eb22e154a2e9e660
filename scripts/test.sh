#!/usr/bin/env bash
# Installs what is needed, builds Vesk and runs every test headless.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
# Line tables are all a failing test's backtrace needs; full debug info would make
# the build a third slower.
# VESK_BENCH=OFF leaves the benchmarks out (CI, which never runs them); said each time, so
# a build folder CI used once builds them again for the next plain run.
bash "$here/scripts/build.sh" "$here/build" -DVESK_BENCH="${VESK_BENCH:-ON}" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cd "$here/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
