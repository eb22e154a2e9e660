#!/usr/bin/env bash
# Builds the script runner of a checkout once for each of several places of the block loop's
# code (its head jumps over PAD bytes: CMake's VESK_LAYOUT_PAD), the same code each time, so
# that a program's time can be read over places rather than at one: on this folder's short
# programs the place alone moves the time by up to a fifth (code-layout.md). Then compare
# two checkouts place by place:
#   bench/script_vs_lua/positions.sh OLD_CHECKOUT /tmp/old
#   bench/script_vs_lua/positions.sh NEW_CHECKOUT /tmp/new
#   for p in 0 40 136; do bench/script_vs_lua/compare.sh /tmp/old/pad-$p /tmp/new/pad-$p fib sort; done
# Usage: positions.sh CHECKOUT OUT_DIR [pad...] (default pads: 0 40 136; x86 only)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 CHECKOUT OUT_DIR [pad...]" >&2; exit 2; }
src="$(cd "$1" && pwd)"; out="$2"; shift 2
pads=("$@")
[ "${#pads[@]}" -gt 0 ] || pads=(0 40 136)
mkdir -p "$out"
for pad in "${pads[@]}"; do
  VESK_BUILD_TARGET=vesk-psc bash "$src/scripts/build.sh" "$out/pad-$pad" -DVESK_BENCH=OFF \
    "-DVESK_LAYOUT_PAD=$([ "$pad" = 0 ] || echo "$pad")" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
  echo "$out/pad-$pad"
done
