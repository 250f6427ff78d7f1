#!/usr/bin/env bash
# Installs the Debian packages Orlavid needs to build, run and test, if any are
# missing. As root it installs them; otherwise it prints the one command needed.
set -euo pipefail

packages=(
  cmake g++ make
  qt6-base-dev libcups2-dev
  fonts-liberation netbase
  cups cups-client cups-daemon
  xvfb xauth
  desktop-file-utils appstream dpkg-dev file
  # orlavid-central (issue 11): its Qt modules and SQL drivers; the tests' own
  # PostgreSQL 15 server and headless Chromium with chromedriver and selenium;
  # python3-websocket for the record -> board latency benchmark.
  qt6-httpserver-dev qt6-websockets-dev libqt6sql6-sqlite libqt6sql6-psql
  postgresql chromium chromium-driver python3-selenium python3-websocket
)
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
