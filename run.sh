#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds in Release and starts Orlavid. When the
# central PC is this machine and nothing listens on its echo port,
# orlavid-central is started for the run (records and wallboard), so that the
# link has a peer; it stops when the desk ends.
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
central_pid=
case "$central" in
  127.*|localhost)
    # orlavid-central takes a numeric address.
    [ "$central" = localhost ] && address=127.0.0.1 || address=$central
    if ! (exec 3<>"/dev/tcp/$address/7") 2>/dev/null; then
      if [ "$(id -u)" -eq 0 ]; then
        # A fresh file of our own: a fixed name in a shared /tmp could be a
        # link planted by another user.
        log=$(mktemp --tmpdir="${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}" orlavid-central.XXXXXX.log)
        # The board on 127.0.0.1:8080 when that is free, else on a port the system chooses.
        http=127.0.0.1:8080
        (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && http=127.0.0.1:0
        "$bin/orlavid-central" --listen "$address:7" --http "$http" --print >"$log" 2>&1 &
        central_pid=$!
        trap 'kill "$central_pid" 2>/dev/null || true' EXIT
        board=
        for _ in $(seq 50); do
          board=$(sed -n 's|.*board at \(http://[^ ]*\).*|\1|p' "$log")
          [ -n "$board" ] && break
          kill -0 "$central_pid" 2>/dev/null || break
          sleep 0.1
        done
        if [ -n "$board" ]; then
          echo "Central PC: orlavid-central started on $address port 7; the board is at $board (log: $log)."
        else
          echo "Central PC: could not start orlavid-central on $address port 7; Orlavid starts without its central PC. It said:" >&2
          sed 's/^/  /' "$log" >&2
        fi
      else
        echo "Central PC: nothing listens on $address port 7. For one, start in another terminal: sudo $bin/orlavid-central --listen $address:7" >&2
      fi
    fi
    ;;
esac

"$bin/orlavid" "$@"
