#!/usr/bin/env bash
# The whole vesk-headless process on a 10-line and on a 20,000-line story, each from a
# story folder: the first start (no script cache: the scenario is translated and compiled)
# and the cached start (the cache the first start wrote). Both stories stop after their
# first line, so the difference between them is what the length of a story costs before
# play. Prints the best of N runs of each (wall clock and processor time, seconds) and the
# differences to the 10-line story.
# Usage: bench/first_start/run.sh [build-dir]   (VESK_BENCH_RUNS, default 7)
# VESK_BENCH_CALLGRIND=1 adds one run of each under valgrind's callgrind: instruction counts
# of the whole process (all threads), which a busy machine does not disturb.
# VESK_BENCH_FAULTS=1 adds the page faults of one run of each, as perf counts them (where perf
# is installed): faults taken one page at a time, each a trip into the kernel that costs a
# virtual machine ten microseconds or more (pages brought in many at a time by one call
# are not counted).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
headless="$build/bin/vesk-headless"
[ -x "$headless" ] || { echo "no vesk-headless under $build" >&2; exit 2; }
runs="${VESK_BENCH_RUNS:-7}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy

# Speaker lines with voices, narration, a label every 50 lines, a statement now and then.
story() {
  mkdir -p "$1"
  awk -v n="$2" 'BEGIN {
    print "\tvar"; print "\t  x: Integer;"; print "\tbegin"; print "\tx := 0;"
    print "The story begins."; print "\tif x = 0 then exit;"
    for (i = 0; i < n; i++) {
      if (i % 50 == 0) printf "\tscene%d:\n", i / 50
      else if (i % 97 == 0) print "#x := x + 1;"
      else if (i % 3 == 0) printf "Mika「Line %d of the story, long enough to matter.」:v%d\n", i, i
      else printf "The narration goes on for line %d.\n", i
    }
    print "\tend."
  }' > "$1/scenario.txt"
}

# One run of the player on story $1 with save folder $2: "wall cpu" in seconds. The shell's
# own timer gives the process's processor time too (on a busy machine the wall clock mostly
# measures the neighbours), to the millisecond: a goal of a few hundredths of a second
# needs more than the 10 ms steps GNU time prints.
play() {
  local TIMEFORMAT='%3R %3U %3S' t
  if ! t=$( { time "$headless" "$1" --save-dir "$2" > "$tmp/out" 2>&1; } 2>&1 ); then
    echo "failed: $1" >&2; cat "$tmp/out" >&2; exit 1
  fi
  grep -q "The story begins." "$tmp/out" || { echo "no first line: $1" >&2; exit 1; }
  echo "$t" | awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }'
}
# The smaller of two "wall cpu" pairs, field by field.
min() {
  if [ -z "$1" ]; then echo "$2"; return; fi
  echo "$1 $2" | awk '{ printf "%.3f %.3f\n", ($3 < $1 ? $3 : $1), ($4 < $2 ? $4 : $2) }'
}

story "$tmp/short" 10
story "$tmp/long" 20000
declare -A first cached
for _ in $(seq "$runs"); do
  # The two stories alternate, so a busy moment of the machine falls on both.
  for s in short long; do
    rm -rf "$tmp/save-$s"
    first[$s]=$(min "${first[$s]:-}" "$(play "$tmp/$s" "$tmp/save-$s")")
    cached[$s]=$(min "${cached[$s]:-}" "$(play "$tmp/$s" "$tmp/save-$s")")
  done
done
report() { # name, short "wall cpu", long "wall cpu"
  echo "$2 $3" | awk -v n="$1" '{ printf "%-7s %8.3f %8.3f %+8.3f   %8.3f %8.3f %+8.3f\n", n, $1, $3, $3 - $1, $2, $4, $4 - $2 }'
}
printf '%-7s %8s %8s %8s   %8s %8s %8s\n' "" "wall 10" "20,000" "+" "cpu 10" "20,000" "+"
report first "${first[short]}" "${first[long]}"
report cached "${cached[short]}" "${cached[long]}"
# Counts one figure of each start (first, cached) of both stories with a function that
# takes the story and its save folder, and prints them beside each other.
count_starts() { # label, function
  local label=$1 fn=$2 s k a b
  declare -A first_n cached_n
  for s in short long; do
    rm -rf "$tmp/save-$s"
    first_n[$s]=$("$fn" "$tmp/$s" "$tmp/save-$s")
    cached_n[$s]=$("$fn" "$tmp/$s" "$tmp/save-$s")
  done
  printf '%-7s %14s %14s %14s\n' "$label" "10 lines" "20,000" "+"
  for k in first cached; do
    if [ $k = first ]; then a=${first_n[short]} b=${first_n[long]}; else a=${cached_n[short]} b=${cached_n[long]}; fi
    printf '%-7s %14d %14d %+14d\n' "$k" "$a" "$b" "$((b - a))"
  done
}
if [ "${VESK_BENCH_CALLGRIND:-0}" = 1 ]; then
  instr() { # story, save folder: the process's instruction count
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$headless" "$1" --save-dir "$2" 2>&1 >/dev/null |
      awk '/refs:/ { gsub(",", "", $NF); print $NF }'
  }
  count_starts instr instr
fi
if [ "${VESK_BENCH_FAULTS:-0}" = 1 ]; then
  if ! command -v perf > /dev/null; then
    echo "faults: perf is not installed" >&2
  else
    faults() { # story, save folder: the process's page faults
      perf stat -x, -e page-faults -o "$tmp/perf" "$headless" "$1" --save-dir "$2" > /dev/null 2>&1
      awk -F, '/page-faults/ { print $1 }' "$tmp/perf"
    }
    count_starts faults faults
  fi
fi
