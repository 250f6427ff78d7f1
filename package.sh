#!/usr/bin/env bash
# Builds the Debian package dist/orlavid_<version>_amd64.deb from a Release
# build installed under /usr. Site settings go through as CMake options, e.g.
#   ./package.sh -DORLAVID_CENTRAL_PC=10.20.0.5
# Install the package with: sudo apt-get install ./dist/orlavid_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
build=build/package
# --fresh: the package gets exactly the options given now, never those of an earlier run.
cmake --fresh -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

rm -rf "$build/deb"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/deb"
mkdir -p dist
for deb in "$build"/deb/orlavid_*_amd64.deb; do
  cp "$deb" dist/
  echo "Built dist/$(basename "$deb")"
  echo "Install it with: sudo apt-get install ./dist/$(basename "$deb")"
done
