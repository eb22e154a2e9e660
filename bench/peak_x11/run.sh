#!/usr/bin/env bash
# The memory a whole play-through of the demo takes under a real X server,
# beside a bare window that goes through the same sizes. The game (build/bin/
# vesk, from a copy of its folder) is driven with xdotool from its first line
# through the save screen, both menus, the back-log, zoom to 200 % and back,
# full screen and back, the ending roll, the gallery (a full view, a song
# played) to the quit question; its peak resident size (VmHWM) is read then.
# The anchor is bench-bin/bench_ui_bare_window: a bare Qt window of 800 x 600
# with a label, zoomed to 1600 x 1200, put in full screen and back, in the
# same X server. Prints N rounds of both and their medians, in MB.
# Usage: bench/peak_x11/run.sh [build-dir]   (VESK_BENCH_RUNS, default 3)
# Needs Xvfb and xdotool; installs them when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
bare="$build/bench-bin/bench_ui_bare_window"
[ -x "$build/bin/vesk" ] || { echo "no $build/bin/vesk (build first)" >&2; exit 2; }
[ -f "$build/bin/storage.dat" ] || { echo "no $build/bin/storage.dat (build vesk_demo_archive)" >&2; exit 2; }
[ -x "$bare" ] || { echo "no $bare (build the benchmarks first)" >&2; exit 2; }
runs="${VESK_BENCH_RUNS:-3}"
. "$root/scripts/x11.sh"
x11_install Xvfb:xvfb xdotool:xdotool
tmp="$(mktemp -d)"
game_pid=""
cleanup() {
  [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null || true
  kill "${xvfb_pid:-}" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
x11_start "$tmp" 1920x1200
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
mkdir -m 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime"

peak_of() { awk '/^VmHWM:/ { printf "%.1f\n", $2 / 1024 }' "/proc/$1/status"; }

# One play-through from a fresh copy of the game's folder (nothing linked: the
# game writes its save folder beside itself); prints the peak in MB.
play() {
  local game="$tmp/game" win
  rm -rf "$game" "$tmp/home"
  mkdir -p "$tmp/home/Desktop"
  cp -r "$build/bin" "$game"
  find "$game" -mindepth 2 -name settings.ini -printf '%h\0' | xargs -0 -r rm -rf
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" "$game/vesk" >/dev/null 2>&1 &
  game_pid=$!
  x11_window "$game_pid"
  click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep "${3:-1.5}"; }
  key() { xdotool key --window "$win" "$@"; sleep 1; }
  text() { for _ in $(seq 1 "$1"); do click 400 500 2.5; done; }
  sleep 9.5
  text 3
  click 645 413; click 730 553           # the save screen, and back
  text 6; key Down; key Return; sleep 1  # the first menu, by keys
  text 9; click 400 160 2.5              # the second menu, by the mouse
  key Prior; key Next                    # the back-log
  for _ in 1 2 3 4; do key ctrl+shift+Up; done   # zoom to 200 %
  sleep 1; click 800 1000 2.5             # a line at 200 %
  for _ in 1 2 3 4; do key ctrl+shift+Down; done
  key ctrl+shift+Return; sleep 1; text 1 # full screen, a line, and back
  key ctrl+shift+Return
  text 8; sleep 4                        # to the ending roll
  click 650 565 4                        # "≫ Continue"
  click 400 500 3                        # the gallery
  click 547 137; click 150 340           # a full view, closed
  click 645 45 1; click 645 66 2.5       # a song from the music list
  click 766 580 2                        # back to the story
  peak_of "$game_pid"
  kill "$game_pid" 2>/dev/null || true
  wait "$game_pid" 2>/dev/null || true
  game_pid=""
}

bare_peak() {
  "$bare" --benchmark_format=csv 2>/dev/null | tr -d '"' | awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    { printf "%.1f\n", $col["peak_mb"] }'
}

for r in $(seq "$runs"); do
  echo "$r bare $(bare_peak)"
  echo "$r game $(play)"
done > "$tmp/rounds"
printf '%-5s %-6s %10s\n' round client "peak MB"
awk '{ printf "%-5s %-6s %10.1f\n", $1, $2, $3 }' "$tmp/rounds"
median() {
  awk -v b="$1" '$2 == b { print $3 }' "$tmp/rounds" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
g=$(median game) b=$(median bare)
printf 'median: game %.1f MB, bare window %.1f MB, game - bare %.1f MB\n' "$g" "$b" "$(awk -v g="$g" -v b="$b" 'BEGIN { print g - b }')"
