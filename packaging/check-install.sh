#!/usr/bin/env bash
# Checks what a desk gets from a build: the files of an install as /usr, or of
# the Debian package, where a Debian desktop looks for them, and that the
# desktop entry and the metainfo pass their validators.
#
# Usage: check-install.sh install|package BUILD_DIR VERSION PICTURE_DIR PROGRAM...
#   install  runs cmake --install into a temporary folder (prefix /usr)
#   package  builds the .deb with CPack into a temporary folder and unpacks it
set -euo pipefail
mode=$1 build=$2 version=$3 picture_dir=$4
shift 4
programs=("$@")

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; scripts/install-deps.sh installs it" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

case $mode in
  install)
    DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" || { cat "$work/install.log"; exit 1; }
    ;;
  package)
    start=$SECONDS
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1 \
      || { cat "$work/cpack.log"; exit 1; }
    echo "cpack took $((SECONDS - start)) s"
    deb=$work/deb/orlavid_${version}_amd64.deb
    [ -f "$deb" ] || { ls "$work/deb"; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }
    dpkg-deb -x "$deb" "$root"
    outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -v '^\./$' || true)
    [ -z "$outside" ] || fail "files outside /usr: $outside"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # libqt6core6 only comes from dpkg-shlibdeps.
    for package in fonts-liberation netbase libcups2 libqt6core6; do
      grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
    done
    ;;
  *)
    echo "usage: $0 install|package BUILD_DIR VERSION PICTURE_DIR PROGRAM..." >&2
    exit 2
    ;;
esac

usr=$root/usr
desktop=$usr/share/applications/orlavid.desktop
metainfo=$usr/share/metainfo/nl.orlavid.orlavid.metainfo.xml
for file in "$desktop" "$metainfo" "$usr/share/icons/hicolor/scalable/apps/orlavid.svg" \
  "$usr/share/orlavid/pictures/"{stop,go,pause}.bmp; do
  [ -f "$file" ] || fail "missing ${file#"$root"}"
done
for program in "${programs[@]}"; do
  [ -x "$usr/bin/$program" ] || fail "missing program /usr/bin/$program"
done
if [ -x "$usr/bin/orlavid-monitor" ]; then
  "$usr/bin/orlavid-monitor" --help >/dev/null || fail "the installed orlavid-monitor does not run"
fi

# The program reads its pictures from a folder fixed at build time: a relative
# one must lead from /usr/bin to the installed pictures.
case $picture_dir in
  /*) echo "note: pictures are read from the site's own folder $picture_dir" ;;
  *)
    for name in stop go pause; do
      [ -f "$usr/bin/$picture_dir/$name.bmp" ] || fail "the built-in picture folder /usr/bin/$picture_dir has no $name.bmp"
    done
    ;;
esac

if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  if [[ " ${programs[*]} " == *" orlavid "* ]]; then
    [ -x "$usr/bin/$exec_program" ] || fail "the desktop entry starts $exec_program, which is not installed"
  fi
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no hicolor icon named $icon"
fi
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  # Also checks that the metainfo's launchable names an installed desktop entry.
  appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
fi

[ "$failures" -eq 0 ] || exit 1
echo "all files in place ($mode)"
