#!/usr/bin/env bash
# Plays the demo story in a virtual X display and saves screenshots of the
# moments a person should look at: the loading frame, the first line, after
# clicks, a hint bubble, the save screen with a slot chosen, the menu answered
# by a click and by keys, the back-log, zoom (200 % larger than the screen), full
# screen, a screenshot of the game's own, the settings panel, the font dialog,
# the debug window, the version window (by keys and by the mouse), the
# shortcut list, the drawer and the load screen by keys, the ending roll, the
# gallery (a full view with posed characters, the music list) and the quit
# question. Not run by CI.
#
# Usage: scripts/xvfb-demo.sh [build-dir] [output-dir]
# Needs Xvfb, xdotool and ImageMagick's "import"; installs them when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-$here/xvfb-shots}"
prog="$build/bin/vesk"
[ -x "$prog" ] || { echo "no program at $prog (build first)" >&2; exit 1; }
. "$here/scripts/x11.sh"
x11_install Xvfb:xvfb xdotool:xdotool import:imagemagick
snap() { import -display "$DISPLAY" -window root "$out/$1.png"; echo "saved $out/$1.png"; }

mkdir -p "$out"
home="$(mktemp -d)"
mkdir -p "$home/Desktop"
# The game keeps its save folder beside the program: it plays from a folder of
# its own here, with copies of what it needs from the build (the program, its
# libraries, the storage archive and a fonts folder), so none of its writes can
# reach the build's files. A save folder an earlier run left in the build is not
# carried over: the demo starts fresh.
bin="$(cd "$(dirname "$prog")" && pwd)"
game="$home/game"
mkdir -p "$game"
cp "$prog" "$game/"
find "$bin" -maxdepth 1 \( -type f -o -type l \) \( -name '*.so' -o -name '*.so.*' -o -name '*.dat' \) -exec cp {} "$game/" \;
if [ -d "$bin/Fonts" ]; then cp -rL "$bin/Fonts" "$game/"; fi
# A copy that followed a link would leave it a link: nothing in the game's folder may be one.
if [ -n "$(find "$game" -type l -print -quit)" ]; then
  echo "links in the game's folder:" >&2; find "$game" -type l >&2; exit 1
fi
prog="$game/$(basename "$prog")"
# Its own runtime folder: the single-instance lock of another copy of the game
# on this machine neither stops this one nor is taken by it.
mkdir -m 700 "$home/runtime"
cleanup() {
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
x11_start "$home" 1280x1024
echo "xvfb-demo: display $DISPLAY"

marker="$home/started"
touch "$marker"
# -ERROUT: the start-up trace goes to the error output (and the debug window opens).
HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/runtime" SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb "$prog" -ERROUT 2>"$out/stderr.txt" &
game_pid=$!
x11_window "$game_pid"

# Clicks go to the text window (stage 800 x 600 at 100 %, text window from y 390).
click_text() { xdotool mousemove --window "$win" 400 500 click 1; sleep "${1:-1}"; }
key() { xdotool key --window "$win" "$@"; sleep 1; }

sleep 1.5; snap 01-loading
sleep 8;   snap 02-first-line
for i in 1 2 3; do click_text 2.5; done
snap 03-after-clicks
# The save screen from the text window's "SV" button (x 632..658 in the window
# from y 390); its "≪ もどる" button (bottom right of the panel) closes it.
# The hint bubble of the last quick-menu button ("タイムマシン", x 740..766).
xdotool mousemove --window "$win" 753 413; sleep 0.8; snap 03a-hint-bubble-wayback
xdotool mousemove --window "$win" 645 413 click 1; sleep 1.5; snap 03b-save-screen
# Down chooses the first slot: its text on the highlight.
key Down; snap 03c-save-screen-slot-chosen
xdotool mousemove --window "$win" 730 553 click 1; sleep 1.5
# Clicks on the text window do nothing while choices are shown, so a few too
# many are harmless: the story waits at its menu.
for i in 1 2 3 4 5 6; do click_text 2.5; done
snap 04-menu
key Down; snap 05-menu-second-highlighted
key Return
sleep 2; snap 06-menu-answered-by-keys
# The second menu comes after the harbour scene; its first button is at y 130..190.
for i in $(seq 1 9); do click_text 2.5; done
snap 07-second-menu
xdotool mousemove --window "$win" 400 160 click 1; sleep 2.5
snap 08-menu-answered-by-click
key Prior; snap 09-backlog
key Next
# The zoom badge fades after half a second: the shot is taken before.
xdotool key --window "$win" ctrl+shift+Up; sleep 0.3; snap 10-zoom-125; sleep 1
key ctrl+shift+Down
# 200 % is larger than this screen: the window keeps to it, and comes back after.
for _ in 1 2 3 4; do xdotool key --window "$win" ctrl+shift+Up; sleep 0.3; done
sleep 1; snap 10b-zoom-200
for _ in 1 2 3 4; do xdotool key --window "$win" ctrl+shift+Down; sleep 0.3; done
sleep 1; snap 10c-zoom-back-to-100
key ctrl+shift+Return; sleep 1; snap 11-full-screen
key ctrl+shift+Return
key ctrl+p; snap 12-after-screenshot
# The game's own screenshot goes to the desktop of the (temporary) home.
if ls "$home/Desktop"/*.png >/dev/null 2>&1; then
  cp "$home/Desktop"/*.png "$out/" && echo "game screenshot copied"
else
  echo "the game wrote no screenshot" >&2; exit 1
fi
# A window of the game by its title, once it shows.
window_named() {
  local w2=""
  for _ in $(seq 1 20); do
    w2="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)"
    [ -n "$w2" ] && { echo "$w2"; return 0; }
    sleep 0.25
  done
  echo "the window $1 did not appear" >&2
  return 1
}
# Escape to the dialog, then the keyboard back to the game (its shortcuts want it active).
close_window() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true; xdotool key Escape; sleep 1
  xdotool windowfocus --sync "$win" 2>/dev/null || true; sleep 0.3
}
# The handles of the BGM volume and the text speed in the settings panel
# (window pixels at 100 %).
bgm_x=310; bgm_y=110; speed_x=726; speed_y=114
# The settings panel from the menu bar's "環境設定"; the BGM volume and the
# text speed handles are dragged to the left.
xdotool mousemove --window "$win" 143 15 click 1; sleep 1.5; snap 16-settings-panel
drag() { xdotool mousemove --window "$win" "$1" "$2" mousedown 1; sleep 0.2
         xdotool mousemove --window "$win" "$3" "$2"; sleep 0.2; xdotool mouseup 1; sleep 0.5; }
drag "$bgm_x" "$bgm_y" "$((bgm_x - 60))"
drag "$speed_x" "$speed_y" "$((speed_x - 90))"
snap 17-settings-changed
xdotool mousemove --window "$win" 730 553 click 1; sleep 1.5
# The font dialog from the drawer (F1, then "フォント変更"); Escape closes it.
key F1; xdotool mousemove --window "$win" 75 192 click 1; sleep 1.5
dlg="$(window_named "フォント変更")"; sleep 1; snap 18-font-dialog
close_window "$dlg"
xdotool mousemove --window "$win" 500 300 click 1; sleep 1.5
# The debug window (Shift+Ctrl+D, with -ERROUT).
key ctrl+shift+d; dlg="$(window_named "デバッグツール")"; sleep 1; snap 19-debug-window
close_window "$dlg"
# The version window from the window menu (Shift+F10): the menu, then its
# "メインシステム" > "バージョン情報" by keys.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key shift+F10; sleep 0.7; snap 20a-window-menu
xdotool key Right; sleep 0.3; xdotool key Return; sleep 1
if dlg="$(window_named "バージョン情報")"; then
  sleep 0.5; snap 20-version-window
  close_window "$dlg"
else
  # (Escape here would be the game's quit key: the walk-through goes on.)
  snap 20-no-version-window
  xdotool windowfocus --sync "$win" 2>/dev/null || true
fi
# Once more by the mouse: the menu opens at the window's top left (8, 8);
# "メインシステム" lies in its first row, its submenu to the right of it.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key shift+F10; sleep 0.7
xdotool mousemove --window "$win" 60 18 click 1; sleep 0.5
xdotool mousemove --window "$win" 210 18 click 1; sleep 1
if dlg="$(window_named "バージョン情報")"; then
  sleep 0.5; snap 20b-version-window-by-click
  close_window "$dlg"
else
  snap 20b-no-version-window-by-click
  xdotool windowfocus --sync "$win" 2>/dev/null || true
fi
# The shortcut list: F4 shows it and hides it again.
key F4; sleep 0.5; snap 21-shortcut-list
key F4
# The drawer by keys: F1, Down lights "ロード", Enter opens the load screen; Esc closes all.
key F1; key Down; snap 21b-drawer-by-keys
key Return; sleep 0.5; snap 21c-load-screen-by-keys
key Escape
# On to the ending roll (past the next morning's lines); "≫ Continue" (bottom right) ends it.
for i in $(seq 1 9); do click_text 2.5; done
sleep 4; snap 13-ending-roll
xdotool mousemove --window "$win" 650 565 click 1; sleep 4
snap 14-the-end

# ---- the gallery ----------------------------------------------------------------
# After "― おわり ―" the story opens the gallery (stage pixels at 100 %): the
# thumbnails from (50, 90), 145 apart; the music list at the top right (x 540..750,
# y 32..58; its open list starts over it, entries about 22 apart); "戻る" at the bottom right.
click_text 3; snap 22-gallery
# The fourth picture (the lamp lit) is seen on every route: its full view.
xdotool mousemove --window "$win" 547 137 click 1; sleep 1.5; snap 23-gallery-full-view
# pose X N: a right click on the slot at X opens the pose menu; N times Down
# reaches its N-th item (1 "Good-bye", then the characters), Right opens the
# character's poses and Return takes the first.
pose() { xdotool mousemove --window "$win" "$1" 340 click 3; sleep 0.8
         for _ in $(seq 1 "$2"); do xdotool key Down; sleep 0.2; done
         xdotool key Right; sleep 0.4; xdotool key Return; sleep 1; }
pose 400 2
snap 24-gallery-pose-menu-used
pose 650 3
# The blush of the right slot: right click, down to "頬を染める".
xdotool mousemove --window "$win" 650 340 click 3; sleep 0.8
for _ in 1 2 3 4; do xdotool key Down; sleep 0.2; done
xdotool key Return; sleep 1.2; snap 25-gallery-posed
# A click on the empty left slot closes the full view.
sleep 0.6; xdotool mousemove --window "$win" 150 340 click 1; sleep 1.2
# The music list: open it, rest on the second song (preview), then choose it.
xdotool mousemove --window "$win" 645 45 click 1; sleep 1
xdotool mousemove --window "$win" 645 66; sleep 0.4; xdotool mousemove --window "$win" 647 67; sleep 1.5
snap 26-gallery-music-list
xdotool click 1; sleep 2.5; snap 27-gallery-music-playing
# "戻る": back to the story's last line.
xdotool mousemove --window "$win" 766 580 click 1; sleep 2; snap 28-after-gallery
# The question is a window of its own: wait for it, then answer it.
xdotool key --window "$win" Escape
question=""
for _ in $(seq 1 40); do
  question="$(xdotool search --onlyvisible --pid "$game_pid" 2>/dev/null | grep -vx "$win" | head -n1 || true)"
  [ -n "$question" ] && break
  sleep 0.25
done
[ -n "$question" ] || { snap 15-no-question; echo "the quit question did not appear" >&2; exit 1; }
sleep 0.5; snap 15-quit-question
xdotool key Return # to the focused window: the question
start=$(date +%s)
while kill -0 "$game_pid" 2>/dev/null; do
  if [ $(( $(date +%s) - start )) -gt 10 ]; then echo "the game did not end within 10 s" >&2; exit 1; fi
  sleep 0.2
done
game_pid=""
# The save folder lies beside the program's copy (the configuration decides its name).
settings="$(find "$game" -name settings.ini -newer "$marker" -print -quit)"
if [ -n "$settings" ]; then echo "settings written in the demo's own folder"; else echo "settings.ini was not written" >&2; exit 1; fi
cp "$settings" "$out/settings.ini"
grep "start-up:" "$out/stderr.txt" || true
# Anything else the game wrote to its error output is worth a look (a warning per frame shows here).
if grep -v "^start-up:" "$out/stderr.txt" | grep -q .; then
  echo "other lines on the error output (count, line):"
  grep -v "^start-up:" "$out/stderr.txt" | sort | uniq -c | sort -rn | head -n 10
fi
echo "screenshots in $out"
