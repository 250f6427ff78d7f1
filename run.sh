#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts Orlavid.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset); run it under a virtual one: xvfb-run -a ./run.sh" >&2
  exit 1
fi
exec build/release/bin/orlavid "$@"
