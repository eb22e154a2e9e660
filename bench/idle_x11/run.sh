#!/usr/bin/env bash
# The waiting game under a real X server beside clients that do as little:
# the first line waiting in silence against a bare window blinking a label
# 6.5 times a second, the silent gallery against `xclock -update 1`. Starts
# Xvfb and runs bench-bin/bench_ui_idle_x11 in N interleaved rounds (each
# round measures all four, 10 s each), then prints every round and the median
# of each figure: the client's CPU (% of a core), its wake-ups a second and
# the X server's CPU in the same time, with the game's ratio to its anchor.
# Usage: bench/idle_x11/run.sh [build-dir]   (VESK_BENCH_RUNS, default 3)
# Needs Xvfb and xclock; installs xvfb and x11-apps when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
prog="$build/bench-bin/bench_ui_idle_x11"
[ -x "$prog" ] || { echo "no $prog (build the benchmarks first)" >&2; exit 2; }
runs="${VESK_BENCH_RUNS:-3}"
. "$root/scripts/x11.sh"
x11_install Xvfb:xvfb xclock:x11-apps
tmp="$(mktemp -d)"
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
x11_start "$tmp" 1280x1024
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
export VESK_BENCH_XSERVER_PID="$xvfb_pid" XDG_RUNTIME_DIR="$tmp"

for r in $(seq "$runs"); do
  "$prog" --benchmark_format=csv 2>/dev/null | tr -d '"' | awk -F, -v r="$r" '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    { sub("/.*", "", $1)
      printf "%d %s %s %s %s\n", r, $1, $col["cpu_percent"], $col["wakeups_per_s"], $col["xserver_cpu_percent"] }'
done > "$tmp/rounds"
printf '%-5s %-22s %10s %10s %12s\n' round benchmark "cpu %" "wakes/s" "X server %"
awk '{ printf "%-5s %-22s %10.3f %10.1f %12.3f\n", $1, $2, $3, $4, $5 }' "$tmp/rounds"
echo
# Medians (each column on its own), and each game figure over its anchor's.
median() { # benchmark, column
  awk -v b="$1" -v c="$2" '$2 == b { print $c }' "$tmp/rounds" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2); else print 0 }'
}
printf '%-22s %10s %10s %12s\n' median "cpu %" "wakes/s" "X server %"
declare -A cpu
for b in BM_BareLabelBlinking BM_GameWaitingSilent BM_XClock BM_GameGallerySilent; do
  cpu[$b]=$(median "$b" 3)
  printf '%-22s %10.3f %10.1f %12.3f\n' "$b" "${cpu[$b]}" "$(median "$b" 4)" "$(median "$b" 5)"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
echo "waiting line / blinking label: $(ratio "${cpu[BM_GameWaitingSilent]}" "${cpu[BM_BareLabelBlinking]}") cpu"
echo "silent gallery / xclock:       $(ratio "${cpu[BM_GameGallerySilent]}" "${cpu[BM_XClock]}") cpu"
