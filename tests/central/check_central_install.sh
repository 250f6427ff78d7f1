#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that an install of the component orlavid-central as /usr holds the
# program and its systemd unit, that systemd-analyze finds nothing wrong in the
# unit, that the unit runs the program without root, hands it its token as a
# credential, watches it, and keeps its sandbox: systemd-analyze security rates
# its exposure 1.5 (OK), and a change that opens it up beyond 2.0 fails here.
# Usage: check_central_install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work cmake --install "$build" --prefix /usr --component orlavid-central >"$work/install.log" ||
  { cat "$work/install.log"; exit 1; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
command -v systemd-analyze >/dev/null || { echo "FAIL: systemd-analyze is missing; scripts/install-deps.sh --tests installs it" >&2; exit 1; }
[ -x "$work/usr/bin/orlavid-central" ] || fail "missing /usr/bin/orlavid-central"
unit=$work/usr/lib/systemd/system/orlavid-central.service
if [ -f "$unit" ]; then
  for line in Type=notify WatchdogSec=30s DynamicUser=yes StateDirectory=orlavid \
    AmbientCapabilities=CAP_NET_BIND_SERVICE CapabilityBoundingSet=CAP_NET_BIND_SERVICE \
    LoadCredential=token:/etc/orlavid/central.token SystemCallFilter=@system-service MemoryMax=1G \
    ProtectClock=yes ProtectKernelLogs=yes ProtectHostname=yes RestrictRealtime=yes ProtectProc=invisible \
    ProcSubset=pid ExecStart=/usr/bin/orlavid-central WantedBy=multi-user.target; do
    grep -qx "$line" "$unit" || fail "the unit lacks $line"
  done
  grep -Eq '^(User|Group)=root' "$unit" && fail "the unit runs as root"
  # verify checks that ExecStart= is there to run: the copy runs the installed program.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$work/usr/bin/|" "$unit" >"$work/orlavid-central.service"
  systemd-analyze verify --man=no "$work/orlavid-central.service" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$work/verify.log")"
  [ ! -s "$work/verify.log" ] || fail "systemd-analyze verify: $(cat "$work/verify.log")"
  # Needs no running systemd; the exposure is a number from 0.0 (closed) to 10.0.
  score=$(systemd-analyze security --offline=true "$work/orlavid-central.service" 2>&1 |
    sed -n 's/.*Overall exposure level for orlavid-central.service: \([0-9.]*\).*/\1/p')
  echo "systemd-analyze security: exposure ${score:-unknown}"
  [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' ||
    fail "systemd-analyze security rates the unit's exposure ${score:-unknown}, above 2.0"
else
  fail "missing /usr/lib/systemd/system/orlavid-central.service"
fi
"$work/usr/bin/orlavid-central" --version | grep -q '^orlavid-central ' || fail "--version of the installed program"
[ $failures -eq 0 ] && echo "orlavid-central and its unit install as they should"
exit $failures
