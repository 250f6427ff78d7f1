#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from debian/ with debhelper, so Debian's build
# flags and hardening apply: dist/orlavid_<version>_<arch>.deb for the desks,
# dist/orlavid-central_<version>_<arch>.deb for the central PC and
# dist/orlavid-common_<version>_all.deb, the site's settings file both need. A site's
# built-in defaults go through as CMake options, e.g.
#   ./package.sh -DORLAVID_CENTRAL_PC=10.20.0.5
# (a settings file does the same without a rebuild; see the README).
# Install a desk with: sudo apt-get install ./dist/orlavid_<version>_<arch>.deb ./dist/orlavid-common_<version>_all.deb
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
version=$(dpkg-parsechangelog -S Version)

# dpkg-buildpackage writes its results beside the source folder, so it builds
# a copy in a folder of its own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source=$work/orlavid-$version
mkdir "$source"
tar -cf - --exclude=./.git --exclude='./build*' --exclude=./dist --exclude='./obj-*' \
  --exclude=./debian/orlavid --exclude=./debian/orlavid-central --exclude=./debian/orlavid-common \
  --exclude=./debian/tmp --exclude=./debian/.debhelper . | tar -xf - -C "$source"

(cd "$source" && ORLAVID_CMAKE_ARGS="$*" dpkg-buildpackage -b -us -uc)

mkdir -p dist
for deb in "$work"/orlavid*_"$version"_*.deb; do
  # Debug symbols stay behind, as they always did.
  [[ $deb == *-dbgsym_* ]] && continue
  mv "$deb" dist/
  echo "Built dist/$(basename "$deb")"
done
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
echo "Install a desk with:       sudo apt-get install ./dist/orlavid_${version}_$arch.deb ./dist/orlavid-common_${version}_all.deb"
echo "Install the central PC with: sudo apt-get install ./dist/orlavid-central_${version}_$arch.deb ./dist/orlavid-common_${version}_all.deb"
