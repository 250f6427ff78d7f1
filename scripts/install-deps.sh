#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages Orlavid needs, if any are missing. As root it
# installs them; otherwise it prints the one command needed.
#
# Usage: scripts/install-deps.sh [--tests] [PACKAGE...]
# Building and running need the compiler (build-essential), the Build-Depends
# of debian/control, the one list of build dependencies, and the fixed Depends
# and Recommends of its packages (less the packages built from it).
# --tests adds what the test suites use.
set -euo pipefail
cd "$(dirname "$0")/.."

# The test suites' own: a private CUPS server and its client tools, a virtual
# display, a window manager, xprop and xdotool for the kept-on-top window, a
# headless Wayland compositor and Qt's Wayland platform for a Wayland session, the
# checkers of the installed files, the manual pages, the systemd unit
# (systemd-analyze) and the packages, a private PostgreSQL server and the
# headless browser of the central PC's tests.
test_packages=(
  cups cups-client cups-daemon
  xvfb xauth openbox x11-utils xdotool
  weston qt6-wayland
  desktop-file-utils appstream file man-db lintian systemd
  postgresql
  chromium chromium-driver python3-selenium python3-websocket
)

# The package names of a field of debian/control: the first of alternatives,
# without versions, architectures, profiles or substitution variables.
control_field() {
  awk -v field="$1" '
    /^#/ { next }
    /^[^ \t]/ { inside = (tolower($0) ~ "^" tolower(field) ":"); sub(/^[^:]*:/, "") }
    inside { print }
  ' debian/control | tr ',' '\n' |
    sed -e 's/|.*//' -e 's/[[(<].*//' -e 's/[[:space:]]//g' -e 's/:[a-z]*$//' |
    grep -v -e '^$' -e '^\$' || true
}

own=" $(control_field Package | tr '\n' ' ') "
packages=(build-essential)
for name in $(control_field Build-Depends) $(control_field Depends) $(control_field Recommends); do
  [[ $own == *" $name "* ]] && continue
  # debhelper-compat is a virtual package of debhelper: dpkg-query never
  # finds it installed.
  [ "$name" = debhelper-compat ] && name=debhelper
  packages+=("$name")
done
[ ${#packages[@]} -gt 1 ] || { echo "install-deps.sh: no Build-Depends found in debian/control" >&2; exit 1; }
if [ "${1:-}" = --tests ]; then
  packages+=("${test_packages[@]}")
  shift
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
