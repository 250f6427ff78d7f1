#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the package ./package.sh left in dist/: lintian finds no error and no
# warning (pedantic and informational tags are shown, and pass). As root, and
# only where no orlavid package is installed already, it then installs the
# package with apt-get, asks both programs their version, and purges it again.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(dpkg-parsechangelog -S Version)
debs=(dist/orlavid_"$version"_*.deb)
[ -f "${debs[0]}" ] || { echo "no dist/orlavid_${version}_*.deb; ./package.sh builds it" >&2; exit 1; }
deb=${debs[0]}

echo "lintian $deb"
lintian --fail-on error,warning --display-info --pedantic "$deb"
echo "lintian: no errors and no warnings"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the install, start and removal are left out (sudo $0 runs them)"
  exit 0
fi
if dpkg-query -W -f='${Status}' orlavid 2>/dev/null | grep -q 'install ok installed'; then
  echo "orlavid is installed on this machine: the install, start and removal are left out, so as not to remove it"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
trap 'apt-get purge -y -q orlavid >/dev/null 2>&1 || true' EXIT
apt-get install -y -q "./$deb"
[ -f /etc/xdg/orlavid.conf ] || { echo "FAIL: no /etc/xdg/orlavid.conf after the install" >&2; exit 1; }

# Without a display, as on a server: both programs answer --version and end.
for program in orlavid orlavid-central; do
  status=0
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$program" --version 2>/dev/null) || status=$?
  if [ "$status" -ne 0 ] || [ "$output" != "$program $version" ]; then
    echo "FAIL: the installed $program --version exited with $status: $output" >&2
    exit 1
  fi
  echo "$program --version: $output"
done

apt-get purge -y -q orlavid
trap - EXIT
left=()
for path in /usr/bin/orlavid /usr/bin/orlavid-central /etc/xdg/orlavid.conf /usr/share/orlavid /usr/share/doc/orlavid; do
  [ ! -e "$path" ] || left+=("$path")
done
[ ${#left[@]} -eq 0 ] || { echo "FAIL: left after the purge: ${left[*]}" >&2; exit 1; }
echo "installed, started and purged cleanly"
