#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one briefly from its seed corpus.
# Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
build="$here/build-fuzz"
VESK_BUILD_TARGET=fuzz_all bash "$here/scripts/build.sh" "$build" -DVESK_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BENCH=OFF
shopt -s nullglob
targets=("$build"/fuzz-bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets yet"
  exit 0
fi
for t in "${targets[@]}"; do
  name="$(basename "$t")"; name="${name#fuzz_}"
  work="$build/corpus-run/$name"
  rm -rf "$work"; mkdir -p "$work"
  if [ -d "$here/tests/fuzz/corpus/$name" ]; then cp -r "$here/tests/fuzz/corpus/$name/." "$work/"; fi
  echo "fuzz: $name for ${seconds}s"
  # Leaks are findings; only the named third-party ones in lsan.supp are not.
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS="suppressions=$here/tests/support/lsan.supp:print_suppressions=0" \
    "$t" -max_total_time="$seconds" -print_final_stats=0 -rss_limit_mb=4096 "$work" 2>"$build/fuzz-$name.log" \
    || { tail -n 60 "$build/fuzz-$name.log"; echo "fuzz: $name failed"; exit 1; }
done
echo "fuzz: all targets ran clean"
