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
    # orlavid-monitor takes a numeric address.
    [ "$central" = localhost ] && address=127.0.0.1 || address=$central
    if ! (exec 3<>"/dev/tcp/$address/7") 2>/dev/null; then
      if [ "$(id -u)" -eq 0 ]; then
        # A fresh file of our own: a fixed name in a shared /tmp could be a
        # link planted by another user.
        log=$(mktemp --tmpdir="${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}" orlavid-monitor.XXXXXX.log)
        "$bin/orlavid-monitor" --address "$address" >"$log" 2>&1 &
        monitor_pid=$!
        trap 'kill "$monitor_pid" 2>/dev/null || true' EXIT
        listening=
        for _ in $(seq 20); do
          if (exec 3<>"/dev/tcp/$address/7") 2>/dev/null; then
            listening=yes
            break
          fi
          kill -0 "$monitor_pid" 2>/dev/null || break
          sleep 0.1
        done
        if [ -n "$listening" ]; then
          echo "Central PC: orlavid-monitor started on $address port 7; the records it receives go to $log (tail -f $log)."
        else
          echo "Central PC: could not start orlavid-monitor on $address port 7; Orlavid starts without its central PC. The monitor said:" >&2
          sed 's/^/  /' "$log" >&2
        fi
      else
        echo "Central PC: nothing listens on $address port 7. For a stand-in, start in another terminal: sudo $bin/orlavid-monitor --address $address" >&2
      fi
    fi
    ;;
esac

"$bin/orlavid" "$@"
