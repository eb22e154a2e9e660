#!/usr/bin/env bash
# Runs each benchmark program through "vesk-psc run" and the equivalent Lua program
# through lua5.4, in the same run, and prints the time ratios (engine / Lua).
# Usage: bench/script_vs_lua/run.sh [build-dir]   (default: build)
# VESK_PS_INTERP=plain in the environment measures the plain interpreter. The column
# "hook" runs the same programs with the player's line hook installed (the player always
# has one: it runs at statement starts, host calls and jumps back);
# VESK_PSC_LINE_HOOK_MODE=every makes it a hook before every instruction.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
psc="$build/bin/vesk-psc"
[ -x "$psc" ] || psc="$(find "$build" -name vesk-psc -type f -perm -u+x | head -n1)"
[ -x "$psc" ] || { echo "no vesk-psc under $build" >&2; exit 2; }
# The anchor is installed here, for the benchmark only: the engine does not depend on it.
if ! command -v lua5.4 >/dev/null; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y -q lua5.4 >/dev/null; else sudo apt-get install -y -q lua5.4 >/dev/null; fi
fi
now() { date +%s.%N; }
# Best of N runs, so one noisy neighbour does not decide the figure.
best() {
  local n="$1"; shift
  local b=""
  for _ in $(seq "$n"); do
    local t0 t1 out
    t0=$(now)
    out=$("$@") || { echo "failed: $*" >&2; exit 1; }
    t1=$(now)
    local d
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
    printf '%s' "$out" > "$tmp/out"
  done
  echo "$b"
}
runs="${VESK_BENCH_RUNS:-3}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
printf '%-10s %10s %10s %8s %10s %8s\n' program vesk_s lua_s ratio hook_s ratio
logsum=0
count=0
worst=0
for name in fib sieve loops strings mandel calls; do
  tv=$(best "$runs" "$psc" run "$here/$name.pas"); ov=$(cat "$tmp/out")
  tl=$(best "$runs" lua5.4 "$here/$name.lua"); ol=$(cat "$tmp/out")
  if [ "$ov" != "$ol" ]; then echo "$name: outputs differ: '$ov' vs '$ol'" >&2; exit 1; fi
  th=$(best "$runs" env VESK_PSC_LINE_HOOK="${VESK_PSC_LINE_HOOK_MODE:-1}" "$psc" run "$here/$name.pas")
  r=$(echo "$tv / $tl" | bc -l)
  printf '%-10s %10.3f %10.3f %8.2f %10.3f %8.2f\n' "$name" "$tv" "$tl" "$r" "$th" "$(echo "$th / $tl" | bc -l)"
  logsum=$(echo "$logsum + l($r)" | bc -l)
  count=$((count + 1))
  if [ "$(echo "$r > $worst" | bc -l)" = 1 ]; then worst=$r; fi
done
printf 'geometric mean of ratios: %.2f   worst: %.2f\n' "$(echo "e($logsum / $count)" | bc -l)" "$worst"
