#!/usr/bin/env bash
# Runs each benchmark program through "vesk-psc run" and the same algorithm in Lua through
# lua5.4 and through LuaJIT's interpreter (luajit -joff), in the same run, checks that all
# three print the same, and prints the times and the ratios (engine / anchor).
# Usage: bench/script_vs_lua/run.sh [build-dir] [program...]   (default: build, every program)
# Times are CPU seconds (user + system) of the whole process, the best of VESK_BENCH_RUNS
# runs (default 3), the four commands taking turns: the machine is shared, and CPU time
# wanders far less than wall time.
# VESK_PS_INTERP=plain in the environment measures the plain interpreter. The columns
# "hook" run the same programs with the player's line hook installed (the player always
# has one: it runs at the start and before host calls, and at statement starts and jumps
# back once the player asks for it); VESK_PSC_LINE_HOOK_MODE=statements makes it a hook
# at every statement start and jump back, =every one before every instruction.
# The geometric mean and the worst ratio are given for the run with the hook, against lua5.4
# (whole processes; "net" leaves out each engine's start-up, see below).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
shift || true
psc="$build/bin/vesk-psc"
[ -x "$psc" ] || psc="$(find "$build" -name vesk-psc -type f -perm -u+x | head -n1)"
[ -x "$psc" ] || { echo "no vesk-psc under $build" >&2; exit 2; }
# The anchors are installed here, for the benchmark only: the engine does not depend on them
# (Debian packages lua5.4 and luajit).
need=()
command -v lua5.4 >/dev/null || need+=(lua5.4)
command -v luajit >/dev/null || need+=(luajit)
if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y -q "${need[@]}" >/dev/null
  else sudo apt-get install -y -q "${need[@]}" >/dev/null; fi
fi
programs=("$@")
if [ "${#programs[@]}" -eq 0 ]; then
  programs=(fib sieve loops strings mandel calls
            nbody vm trees textscan stredit setsenum numeric except variants params
            queens sort life spectral wordfreq game
            textsort records parser inventory template tokens hashtable wrap grid
            matrix bitmix pqueue ledger)
fi
runs="${VESK_BENCH_RUNS:-3}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# CPU time of one run; its output is left in the file named by $1.
once() {
  local out="$1"; shift
  local t
  t=$( { TIMEFORMAT='%3U %3S'; time "$@" > "$out" 2> "$tmp/err"; } 2>&1 ) ||
    { echo "failed: $*" >&2; cat "$tmp/err" >&2; exit 1; }
  echo "$t" | awk '{ print $1 + $2 }'
}
least() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
ratio() { echo "$1 / ($2 + 0.0005)" | bc -l; }
# The start of a process (loading, a program's compile) is in every time above, about the
# same for both engines here: the column "net" is the ratio with the hook of the times less
# each one's run of an empty program, what is left of the program's own work.
printf 'begin\nend.\n' > "$tmp/empty.pas"
: > "$tmp/empty.lua"
sv=""; sl=""
for _ in $(seq "$runs"); do
  sv=$(least "$sv" "$(VESK_PSC_LINE_HOOK="${VESK_PSC_LINE_HOOK_MODE:-1}" once "$tmp/h" "$psc" run "$tmp/empty.pas")")
  sl=$(least "$sl" "$(once "$tmp/l" lua5.4 "$tmp/empty.lua")")
done
printf 'start-up (an empty program): vesk %.3f, lua5.4 %.3f\n' "$sv" "$sl"
printf '%-9s %7s %7s %7s %7s %7s %7s %7s %7s %7s\n' program vesk hook lua jit-off \
  vesk/lua hook/lua vesk/jit hook/jit net
logv=0; logh=0; logvj=0; loghj=0; count=0; worst=0; worstname=""
for name in "${programs[@]}"; do
  # The four take turns, run by run, so that a slow spell of the shared machine falls on all
  # of them alike rather than on one column; each keeps its best time.
  tv=""; th=""; tl=""; tj=""
  for _ in $(seq "$runs"); do
    tv=$(least "$tv" "$(once "$tmp/v" "$psc" run "$here/$name.pas")")
    # (The variable set for the one call, not through env: an extra program's start-up
    # would be counted in the hook column alone, a few per cent of the short runs.)
    th=$(least "$th" "$(VESK_PSC_LINE_HOOK="${VESK_PSC_LINE_HOOK_MODE:-1}" once "$tmp/h" "$psc" run "$here/$name.pas")")
    tl=$(least "$tl" "$(once "$tmp/l" lua5.4 "$here/$name.lua")")
    tj=$(least "$tj" "$(once "$tmp/j" luajit -joff "$here/$name.lua")")
  done
  ov=$(cat "$tmp/v"); oh=$(cat "$tmp/h"); ol=$(cat "$tmp/l"); oj=$(cat "$tmp/j")
  for o in "$oh" "$ol" "$oj"; do
    if [ "$ov" != "$o" ]; then echo "$name: outputs differ: '$ov' vs '$o'" >&2; exit 1; fi
  done
  rv=$(ratio "$tv" "$tl"); rh=$(ratio "$th" "$tl"); rvj=$(ratio "$tv" "$tj"); rhj=$(ratio "$th" "$tj")
  rn=$(echo "($th - $sv) / ($tl - $sl + 0.0005)" | bc -l)
  printf '%-9s %7.3f %7.3f %7.3f %7.3f %7.2f %7.2f %7.2f %7.2f %7.2f\n' "$name" "$tv" "$th" "$tl" "$tj" \
    "$rv" "$rh" "$rvj" "$rhj" "$rn"
  logv=$(echo "$logv + l($rv)" | bc -l); logh=$(echo "$logh + l($rh)" | bc -l)
  logvj=$(echo "$logvj + l($rvj)" | bc -l); loghj=$(echo "$loghj + l($rhj)" | bc -l)
  count=$((count + 1))
  if [ "$(echo "$rh > $worst" | bc -l)" = 1 ]; then worst=$rh; worstname=$name; fi
done
g() { echo "e($1 / $count)" | bc -l; }
printf '%-9s %7s %7s %7s %7s %7.2f %7.2f %7.2f %7.2f\n' geomean "" "" "" "" \
  "$(g "$logv")" "$(g "$logh")" "$(g "$logvj")" "$(g "$loghj")"
printf 'with the hook, against lua5.4: geometric mean %.2f, worst %.2f (%s)\n' "$(g "$logh")" "$worst" "$worstname"
