#!/usr/bin/env bash
# Plays the demo story in a virtual X display and saves screenshots of the
# moments a person should look at: the loading frame, the first line, after
# clicks, the menu answered by a click and by keys, the back-log, zoom, full
# screen, a screenshot of the game's own, and the quit question. Not run by CI.
#
# Usage: scripts/xvfb-demo.sh [build-dir] [output-dir]
# Needs: Xvfb, xdotool, and ImageMagick's "import" (or xwd + convert).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-$here/xvfb-shots}"
prog="$build/bin/vesk"
[ -x "$prog" ] || { echo "no program at $prog (build first)" >&2; exit 1; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
if command -v import >/dev/null; then
  snap() { import -display "$DISPLAY" -window root "$out/$1.png"; echo "saved $out/$1.png"; }
elif command -v xwd >/dev/null && command -v convert >/dev/null; then
  snap() { xwd -display "$DISPLAY" -root -silent | convert xwd:- "$out/$1.png"; echo "saved $out/$1.png"; }
else
  echo "missing ImageMagick import (or xwd and convert)" >&2; exit 1
fi

mkdir -p "$out"
home="$(mktemp -d)"
mkdir -p "$home/Desktop"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp &
xvfb_pid=$!
cleanup() {
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display"
sleep 1

marker="$home/started"
touch "$marker"
HOME="$home" XDG_DATA_HOME="$home/.local/share" SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb "$prog" &
game_pid=$!

win=""
for _ in $(seq 1 40); do
  win="$(xdotool search --sync --onlyvisible --pid "$game_pid" 2>/dev/null | head -n1 || true)"
  [ -n "$win" ] && break
  sleep 0.25
done
[ -n "$win" ] || { echo "the game window did not appear" >&2; exit 1; }
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus "$win"

# Window geometry: clicks go to the text window (stage 800 x 600, text window from y 390).
eval "$(xdotool getwindowgeometry --shell "$win")"
click_text() { xdotool mousemove --window "$win" 400 500 click 1; sleep "${1:-1}"; }
key() { xdotool key --window "$win" "$@"; sleep 1; }

sleep 1.5; snap 01-loading
sleep 8;   snap 02-first-line
for i in 1 2 3; do click_text 1.5; done
snap 03-after-clicks
# The menu: first by keys (Down, Enter), then, when another comes, by a click on its first button.
for i in 1 2 3 4; do click_text 1.5; done
snap 04-menu
key Down; key Return
sleep 1; snap 05-menu-answered-by-keys
for i in 1 2 3; do click_text 1.5; done
xdotool mousemove --window "$win" 400 160 click 1; sleep 1.5
snap 06-menu-answered-by-click
key Prior; snap 07-backlog
key Next
key ctrl+shift+Up; snap 08-zoom-125
key ctrl+shift+Down
key ctrl+shift+Return; sleep 1; snap 09-full-screen
key ctrl+shift+Return
key ctrl+p; snap 10-after-screenshot
ls "$home/Desktop"/*.png >/dev/null 2>&1 && cp "$home/Desktop"/*.png "$out/" && echo "game screenshot copied"
key Escape; snap 11-quit-question
key Return
start=$(date +%s)
while kill -0 "$game_pid" 2>/dev/null; do
  if [ $(( $(date +%s) - start )) -gt 10 ]; then echo "the game did not end within 10 s" >&2; exit 1; fi
  sleep 0.2
done
game_pid=""
# The save folder lies beside the program (the configuration decides its name).
settings="$(find "$(dirname "$prog")" -name settings.ini -newer "$marker" -print -quit)"
if [ -n "$settings" ]; then echo "settings written: $settings"; else echo "settings.ini was not written" >&2; exit 1; fi
echo "screenshots in $out"
