#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that an install as /usr holds orlavid-central and its systemd unit,
# and that the unit runs it without root as the issue asks.
# Usage: check_central_install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work cmake --install "$build" --prefix /usr --component central >"$work/install.log" || { cat "$work/install.log"; exit 1; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ -x "$work/usr/bin/orlavid-central" ] || fail "missing /usr/bin/orlavid-central"
unit=$work/usr/lib/systemd/system/orlavid-central.service
if [ -f "$unit" ]; then
  for line in DynamicUser=yes StateDirectory=orlavid AmbientCapabilities=CAP_NET_BIND_SERVICE \
    ExecStart=/usr/bin/orlavid-central WantedBy=multi-user.target; do
    grep -qx "$line" "$unit" || fail "the unit lacks $line"
  done
  grep -Eq '^(User|Group)=root' "$unit" && fail "the unit runs as root"
else
  fail "missing /usr/lib/systemd/system/orlavid-central.service"
fi
"$work/usr/bin/orlavid-central" --version | grep -q '^orlavid-central ' || fail "--version of the installed program"
[ $failures -eq 0 ] && echo "orlavid-central and its unit install as they should"
exit $failures
