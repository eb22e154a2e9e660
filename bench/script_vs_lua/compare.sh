#!/usr/bin/env bash
# Compares two builds of the script runtime on the benchmark programs, side by side in one
# run: for each program, with and without the player's line hook, the best CPU time (user +
# system) of each build over VESK_BENCH_RUNS runs (default 9; the two builds take turns, the
# order flipped each round, so that a slow spell of a shared machine falls on both), the
# ratio new/old, and the instructions each build runs (callgrind's count, without the hook;
# VESK_BENCH_CALLGRIND=0 leaves them out). Ends with the geometric means and the worst
# ratios. VESK_BENCH_CPU pins the timed runs to one processor (default: the last one).
# Usage: bench/script_vs_lua/compare.sh OLD_BUILD_DIR NEW_BUILD_DIR [program...]
# Times of programs this short move with code layout as well as with the work done: read
# them beside the instruction counts.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR [program...]" >&2; exit 2; }
psc() { local p="$1/bin/vesk-psc"; [ -x "$p" ] || { echo "no vesk-psc under $1" >&2; exit 2; }; echo "$p"; }
old="$(psc "$1")"; new="$(psc "$2")"
shift 2
programs=("$@")
if [ "${#programs[@]}" -eq 0 ]; then
  for f in "$here"/*.pas; do programs+=("$(basename "$f" .pas)"); done
fi
runs="${VESK_BENCH_RUNS:-9}"
cpu="${VESK_BENCH_CPU:-$(($(nproc) - 1))}"
callgrind="${VESK_BENCH_CALLGRIND:-1}"
if [ "$callgrind" = 1 ] && ! command -v valgrind >/dev/null; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y -q valgrind >/dev/null
  else sudo apt-get install -y -q valgrind >/dev/null; fi
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# CPU seconds of one run (hook: the value of VESK_PSC_LINE_HOOK, empty for none), from the
# process's own usage to the microsecond (bash's `time` gives milliseconds: a tenth of the
# shortest programs' time). Spawned, not forked: a forked child's usage would count the
# Python process's copy too.
once() {
  local exe="$1" prog="$2" hook="$3"
  local cmd=(python3 -c "$cpu_seconds" "$tmp/t" taskset -c "$cpu" "$exe" run "$here/$prog.pas")
  if [ -n "$hook" ]; then VESK_PSC_LINE_HOOK="$hook" "${cmd[@]}" > "$tmp/out" 2> "$tmp/err"
  else "${cmd[@]}" > "$tmp/out" 2> "$tmp/err"; fi ||
    { echo "failed: $exe $prog" >&2; cat "$tmp/err" >&2; touch "$tmp/failed"; exit 1; }
  cat "$tmp/t"
}
cpu_seconds='
import os, sys
pid = os.posix_spawnp(sys.argv[2], sys.argv[2:], os.environ)
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write("%.6f\n" % (usage.ru_utime + usage.ru_stime))
sys.exit(os.waitstatus_to_exitcode(status))
'
least() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" run "$here/$2.pas" 2>&1 >/dev/null |
    sed -n 's/.*refs: *//p' | tr -d ,
}
printf '%-9s %7s %7s %6s %7s %7s %6s %14s %14s %7s\n' program old new ratio old-h new-h ratio \
  instr-old instr-new ratio
lt=0; lh=0; li=0; count=0; wt=0; wtn=""; wh=0; whn=""
for name in "${programs[@]}"; do
  to=""; tn=""; ho=""; hn=""
  for i in $(seq "$runs"); do
    if [ $((i % 2)) = 1 ]; then
      to=$(least "$to" "$(once "$old" "$name" "")"); tn=$(least "$tn" "$(once "$new" "$name" "")")
      ho=$(least "$ho" "$(once "$old" "$name" 1)"); hn=$(least "$hn" "$(once "$new" "$name" 1)")
    else
      tn=$(least "$tn" "$(once "$new" "$name" "")"); to=$(least "$to" "$(once "$old" "$name" "")")
      hn=$(least "$hn" "$(once "$new" "$name" 1)"); ho=$(least "$ho" "$(once "$old" "$name" 1)")
    fi
  done
  # (once runs in a command substitution: its exit ends only that.)
  [ ! -e "$tmp/failed" ] || exit 1
  rt=$(echo "$tn / $to" | bc -l); rh=$(echo "$hn / $ho" | bc -l)
  io="-"; inew="-"; ri=1
  if [ "$callgrind" = 1 ]; then
    io=$(instructions "$old" "$name"); inew=$(instructions "$new" "$name")
    ri=$(echo "$inew / $io" | bc -l)
  fi
  printf '%-9s %7.4f %7.4f %6.3f %7.4f %7.4f %6.3f %14s %14s %7.4f\n' "$name" "$to" "$tn" "$rt" "$ho" "$hn" "$rh" \
    "$io" "$inew" "$ri"
  lt=$(echo "$lt + l($rt)" | bc -l); lh=$(echo "$lh + l($rh)" | bc -l); li=$(echo "$li + l($ri)" | bc -l)
  count=$((count + 1))
  if [ "$(echo "$rt > $wt" | bc -l)" = 1 ]; then wt=$rt; wtn=$name; fi
  if [ "$(echo "$rh > $wh" | bc -l)" = 1 ]; then wh=$rh; whn=$name; fi
done
g() { echo "e($1 / $count)" | bc -l; }
printf 'geometric means new/old: time %.4f, with the hook %.4f, instructions %.4f\n' "$(g "$lt")" "$(g "$lh")" "$(g "$li")"
printf 'worst: time %.3f (%s), with the hook %.3f (%s)\n' "$wt" "$wtn" "$wh" "$whn"
