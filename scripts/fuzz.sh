#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one briefly from its seed corpus,
# as many at a time as there are cores.
# Usage: scripts/fuzz.sh [seconds per target]   (VESK_FUZZ_BUILD: a fuzz build folder to reuse)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
build="${VESK_FUZZ_BUILD:-$here/build-fuzz}"
san_flags="-O1 -gline-tables-only"
VESK_BUILD_TARGET=fuzz_all bash "$here/scripts/build.sh" "$build" -DVESK_FUZZ=ON -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$san_flags" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$san_flags" -DVESK_BENCH=OFF
shopt -s nullglob
targets=("$build"/fuzz-bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets yet"
  exit 0
fi

run_one() {
  local t="$1" name work
  name="$(basename "$t")"; name="${name#fuzz_}"
  work="$build/corpus-run/$name"
  rm -rf "$work"; mkdir -p "$work"
  if [ -d "$here/tests/fuzz/corpus/$name" ]; then cp -r "$here/tests/fuzz/corpus/$name/." "$work/"; fi
  local dict=()
  if [ -f "$here/tests/fuzz/$name.dict" ]; then dict=(-dict="$here/tests/fuzz/$name.dict"); fi
  echo "fuzz: $name for ${seconds}s"
  # Leaks are findings; only the named third-party ones in lsan.supp are not.
  if ! QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${VESK_FUZZ_ASAN_OPTIONS:-detect_leaks=1}" \
       LSAN_OPTIONS="suppressions=$here/tests/support/lsan.supp:print_suppressions=0" \
       "$t" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=0 -rss_limit_mb=4096 "$work" >"$build/fuzz-$name.log" 2>&1; then
    tail -n 60 "$build/fuzz-$name.log"
    echo "fuzz: $name failed"
    return 1
  fi
}

jobs="$(nproc)"
failed=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" & pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target failed"
  exit 1
fi
echo "fuzz: all targets ran clean"
