#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the packages ./package.sh left in dist/ (orlavid for the desk,
# orlavid-central for the central PC, orlavid-common for the settings file both
# read):
# - lintian finds no error and no warning (pedantic and informational tags are
#   shown, and pass);
# - what apt would install with orlavid-central, Recommends included, holds
#   neither libqt6gui6 nor libqt6widgets6: the central PC needs no display.
# As root, and only where no orlavid package is installed already, it then
# installs each package alone with apt-get (with orlavid-common, which both
# need), asks its program for its version without a display, checks the
# installed unit with systemd-analyze, and purges it again, leaving nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(dpkg-parsechangelog -S Version)
packages=(orlavid orlavid-central orlavid-common)
declare -A deb
for package in "${packages[@]}"; do
  found=(dist/"${package}_${version}"_*.deb)
  [ -f "${found[0]}" ] || { echo "no dist/${package}_${version}_*.deb; ./package.sh builds it" >&2; exit 1; }
  deb[$package]=${found[0]}
done

echo "lintian ${deb[*]}"
lintian --fail-on error,warning --display-info --pedantic "${deb[@]}"
echo "lintian: no errors and no warnings"

# Every package apt would bring in with orlavid-central, Recommends included,
# from the archive this machine's apt knows (no install needed).
fields=$(dpkg-deb -f "${deb[orlavid-central]}" Depends Recommends | sed 's/^[A-Za-z-]*://')
names=$(tr ',|' '\n\n' <<<"$fields" | sed -e 's/[[(<].*//' -e 's/:any$//' -e 's/[[:space:]]//g' |
  grep -v -e '^$' -e '^orlavid' | sort -u)
closure=$(apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
  $names 2>/dev/null | grep -v '^ ' | sort -u)
[ -n "$closure" ] || { echo "FAIL: apt-cache knows none of orlavid-central's dependencies: apt-get update?" >&2; exit 1; }
display=$(grep -Ex 'libqt6gui6|libqt6widgets6' <<<"$closure" || true)
if [ -n "$display" ]; then
  echo "FAIL: orlavid-central pulls in $(tr '\n' ' ' <<<"$display")" >&2
  exit 1
fi
echo "orlavid-central pulls in $(wc -l <<<"$closure") packages, neither libqt6gui6 nor libqt6widgets6"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the installs, starts and removals are left out (sudo $0 runs them)"
  exit 0
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    echo "$package is installed on this machine: the installs, starts and removals are left out, so as not to remove it"
    exit 0
  fi
done

export DEBIAN_FRONTEND=noninteractive
trap 'apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true' EXIT
wants=/etc/systemd/system/multi-user.target.wants/orlavid-central.service
for package in "${packages[@]}"; do
  echo "== $package alone"
  to_install=("./${deb[orlavid-common]}")
  [ "$package" = orlavid-common ] || to_install+=("./${deb[$package]}")
  apt-get install -y -q "${to_install[@]}" >/tmp/orlavid-check-package.log 2>&1 ||
    { cat /tmp/orlavid-check-package.log; echo "FAIL: apt-get install $package" >&2; exit 1; }
  [ -f /etc/xdg/orlavid.conf ] || { echo "FAIL: no /etc/xdg/orlavid.conf after installing $package" >&2; exit 1; }
  for other in "${packages[@]}"; do
    [ "$other" = "$package" ] || [ "$other" = orlavid-common ] || ! dpkg-query -W -f='${Status}' "$other" 2>/dev/null |
      grep -q 'install ok installed' || { echo "FAIL: installing $package installed $other" >&2; exit 1; }
  done

  case $package in
    orlavid | orlavid-central)
      # Without a display, as on a server: the program answers --version and ends.
      status=0
      output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$package" --version 2>/dev/null) ||
        status=$?
      if [ "$status" -ne 0 ] || [ "$output" != "$package $version" ]; then
        echo "FAIL: the installed $package --version exited with $status: $output" >&2
        exit 1
      fi
      echo "$package --version: $output"
      ;;
  esac
  if [ "$package" = orlavid-central ]; then
    unit=$(dpkg -L orlavid-central | grep -E '/systemd/system/orlavid-central\.service$')
    verify=$(systemd-analyze verify "$unit" 2>&1) || { echo "FAIL: systemd-analyze verify $unit: $verify" >&2; exit 1; }
    [ -z "$verify" ] || { echo "FAIL: systemd-analyze verify $unit: $verify" >&2; exit 1; }
    echo "systemd-analyze verify $unit: nothing to say"
    # Enabled by the package; it starts too where systemd runs.
    [ -L "$wants" ] || { echo "FAIL: the package did not enable orlavid-central.service" >&2; exit 1; }
  fi

  apt-get purge -y -q "$package" orlavid-common >/dev/null
  left=()
  for path in /usr/bin/orlavid /usr/bin/orlavid-central /etc/xdg/orlavid.conf /usr/share/orlavid \
    /usr/share/doc/"$package" /usr/share/doc/orlavid-common "$wants" \
    /lib/systemd/system/orlavid-central.service /usr/lib/systemd/system/orlavid-central.service; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || left+=("$path")
  done
  [ ${#left[@]} -eq 0 ] || { echo "FAIL: left after purging $package: ${left[*]}" >&2; exit 1; }
  echo "$package: installed and purged cleanly"
done
trap - EXIT
echo "each package installed, ran and purged alone"
