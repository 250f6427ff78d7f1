#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs the whole test suite.
# Usage: ./test.sh [preset]   (release by default; debug and asan also work)
set -euo pipefail
cd "$(dirname "$0")"
preset=${1:-release}

scripts/install-deps.sh --tests
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
ctest --preset "$preset" --output-on-failure
