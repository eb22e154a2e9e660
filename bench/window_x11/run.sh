#!/usr/bin/env bash
# The window's start and its full-screen toggle under a real X server with a
# 1920 x 1080 screen: bench-bin/bench_ui_first_line (window made to the first
# line of the demo, cold and warm, beside the loading frame's own minimum and
# an empty window shown) and bench-bin/bench_ui_full_screen (the longest
# stall and the first frame after each toggle of full screen, beside a bare
# window toggled the same way). Given a second build folder (another commit's
# build), runs both builds' programs in alternate rounds in the same server,
# so the figures of the two stand side by side.
# Usage: bench/window_x11/run.sh [build-dir [other-build-dir]]   (VESK_BENCH_RUNS rounds, default 1)
# Needs Xvfb; installs it when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
builds=("${1:-$root/build}")
[ $# -ge 2 ] && builds+=("$2")
for b in "${builds[@]}"; do
  for p in bench_ui_first_line bench_ui_full_screen; do
    [ -x "$b/bench-bin/$p" ] || { echo "no $b/bench-bin/$p (build the benchmarks first)" >&2; exit 2; }
  done
  [ -f "$b/bin/storage.dat" ] || { echo "no $b/bin/storage.dat (build vesk_demo_archive)" >&2; exit 2; }
done
runs="${VESK_BENCH_RUNS:-1}"
. "$root/scripts/x11.sh"
x11_install Xvfb:xvfb
tmp="$(mktemp -d)"
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
x11_start "$tmp" 1920x1080
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
mkdir -m 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime"

for r in $(seq "$runs"); do
  for b in "${builds[@]}"; do
    for p in bench_ui_first_line bench_ui_full_screen; do
      echo "== round $r: $b/bench-bin/$p"
      "$b/bench-bin/$p" --benchmark_counters_tabular=true 2>/dev/null | grep -v '^-*$'
    done
  done
done
