#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command on an X display of its own (Xvfb) with a real window manager
# (openbox), as a desktop would have; exits 77 (skipped) when they are missing.
# A display that dies or does not answer, or a manager that does not come up,
# is tried once more on a fresh display before the command fails.
# Usage: with_window_manager.sh COMMAND [ARGUMENT...]
set -u
for tool in Xvfb openbox xprop xdotool xmessage; do
  command -v "$tool" >/dev/null 2>&1 || { echo "with_window_manager.sh: $tool is missing (scripts/install-deps.sh --tests)"; exit 77; }
done
work=$(mktemp -d)
xvfb= wm=
stop() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  xvfb= wm=
}
cleanup() {
  stop
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Starts Xvfb, which picks a free display number itself and writes it to a
# file; true once a client can open the display and read its root window.
# -noreset: without it the server resets when its last client (the xprop
# probe) leaves, and a client connecting during the reset is refused.
start_display() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "with_window_manager.sh: Xvfb did not start"; return 1; }
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
  for _ in $(seq 200); do
    kill -0 "$xvfb" 2>/dev/null || { echo "with_window_manager.sh: Xvfb on $DISPLAY ended"; return 1; }
    xprop -root >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "with_window_manager.sh: Xvfb on $DISPLAY does not answer"
  return 1
}

# Starts openbox; true once it names its check window on the root window.
# An openbox that ends at once (it could not open the display) is started
# again a few times before the display is given up.
start_manager() {
  for _ in 1 2 3; do
    HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm=$!
    for _ in $(seq 200); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      kill -0 "$wm" 2>/dev/null || break
      sleep 0.1
    done
    echo "with_window_manager.sh: openbox did not start on $DISPLAY"
    cat "$work/openbox.log"
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    wm=
    sleep 0.5
  done
  return 1
}

ready=
for attempt in 1 2; do
  if start_display && start_manager; then
    ready=1
    break
  fi
  cat "$work/xvfb.log"
  stop
  [ "$attempt" = 1 ] && echo "with_window_manager.sh: trying a fresh display"
done
[ -n "$ready" ] || exit 1

# No session bus on this display: without an address, libdbus would try to
# launch one through X for Qt's platform code (and keep a buffer of it to the
# end, which LeakSanitizer reports).
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" QT_QPA_PLATFORM=xcb "$@"
