#!/bin/sh
# SPDX-License-Identifier: MIT
# with_window_manager.sh on a busy machine: the first Xvfb tells a display
# number and ends before any client opens it, and the first openbox cannot
# open its display. The fixture tries a fresh display and openbox again, and
# runs the command there, under the window manager.
set -u
here=$(cd "$(dirname "$0")" && pwd)
real=$(command -v Xvfb) || { echo "Xvfb is missing"; exit 77; }
realwm=$(command -v openbox) || { echo "openbox is missing"; exit 77; }
shims=$(mktemp -d)
trap 'rm -rf "$shims"' EXIT INT TERM
cat >"$shims/Xvfb" <<SHIM
#!/bin/sh
if [ ! -e "$shims/started" ]; then
  : >"$shims/started"
  echo 31999 >&3
  exit 1
fi
exec "$real" "\$@"
SHIM
cat >"$shims/openbox" <<SHIM
#!/bin/sh
if [ ! -e "$shims/wm-started" ]; then
  : >"$shims/wm-started"
  echo "Openbox-Message: Failed to open the display from the DISPLAY environment variable."
  exit 1
fi
exec "$realwm" "\$@"
SHIM
chmod +x "$shims/Xvfb" "$shims/openbox"

output=$(PATH="$shims:$PATH" "$here/with_window_manager.sh" xprop -root _NET_SUPPORTING_WM_CHECK 2>&1)
status=$?
echo "$output"
[ "$status" = 77 ] && exit 77
[ "$status" = 0 ] || { echo "FAIL: the fixture gave up ($status)"; exit 1; }
echo "$output" | grep -q 'trying a fresh display' || { echo "FAIL: the first display was not left"; exit 1; }
echo "$output" | grep -q 'openbox did not start' || { echo "FAIL: the failed openbox went unnoticed"; exit 1; }
echo "$output" | grep -q 'window id' || { echo "FAIL: no window manager on the fresh display"; exit 1; }
echo PASS
