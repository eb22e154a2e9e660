# Shared by the scripts and benchmarks that run the game under Xvfb (sourced, not run).

# x11_install COMMAND:PACKAGE...: installs the packages whose commands are missing.
x11_install() {
  local need=() pair SUDO=""
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
  done
  [ ${#need[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "$(basename "$(dirname "$0")"): installing ${need[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

# x11_start DIR WxH: starts Xvfb with a screen of that size (the server picks
# a free display and writes its number to DIR/display); sets xvfb_pid and
# exports DISPLAY. The caller's exit trap kills "$xvfb_pid".
x11_start() {
  Xvfb -displayfd 3 -screen 0 "${2}x24" -nolisten tcp 3>"$1/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    [ -s "$1/display" ] && break
    sleep 0.1
  done
  [ -s "$1/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$1/display")"
}

# x11_window PID: the visible window of that process (waits up to 10 s for it),
# activated; sets win.
x11_window() {
  win=""
  for _ in $(seq 1 40); do
    win="$(xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n1 || true)"
    [ -n "$win" ] && break
    sleep 0.25
  done
  [ -n "$win" ] || { echo "the game window did not appear" >&2; exit 1; }
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
}
