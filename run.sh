#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts Orlavid. When the
# central PC is this machine and nothing listens on its echo port, the stand-in
# orlavid-monitor is started for the run, so that the link has a peer.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset); run it under a virtual one: xvfb-run -a ./run.sh" >&2
  exit 1
fi

bin=build/release/bin
central=$(sed -n 's/^ORLAVID_CENTRAL_PC:[A-Z]*=//p' build/release/CMakeCache.txt)
monitor_pid=
case "$central" in
  127.*|localhost)
    if ! (exec 3<>"/dev/tcp/$central/7") 2>/dev/null; then
      if [ "$(id -u)" -eq 0 ]; then
        log="${TMPDIR:-/tmp}/orlavid-monitor.log"
        "$bin/orlavid-monitor" >"$log" 2>&1 &
        monitor_pid=$!
        trap 'kill "$monitor_pid" 2>/dev/null || true' EXIT
        for _ in $(seq 20); do
          (exec 3<>"/dev/tcp/$central/7") 2>/dev/null && break
          sleep 0.1
        done
        echo "Central PC: orlavid-monitor started on $central port 7; the records it receives go to $log (tail -f $log)."
      else
        echo "Central PC: nothing listens on $central port 7. For a stand-in, start in another terminal: sudo $bin/orlavid-monitor" >&2
      fi
    fi
    ;;
esac

"$bin/orlavid" "$@"
