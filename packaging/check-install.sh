#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what a desk gets from a build: the files of an install as /usr, or of
# the Debian package, where a Debian desktop looks for them, and that the
# desktop entry, the metainfo and the manual pages pass their checkers.
#
# Usage: check-install.sh install BUILD_DIR VERSION PICTURE_DIR SYSCONF_DIR PROGRAM...
#        check-install.sh package DIST_DIR VERSION PICTURE_DIR SYSCONF_DIR PROGRAM...
#   install  runs cmake --install into a temporary folder (prefix /usr)
#   package  unpacks dist/orlavid_VERSION_*.deb, as ./package.sh left it;
#            exits 77 (skipped) when there is none
# SYSCONF_DIR is where the build puts the site's settings file (under xdg/).
set -euo pipefail
mode=$1 from=$2 version=$3 picture_dir=$4 sysconf_dir=$5
shift 5
programs=("$@")

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; scripts/install-deps.sh --tests installs it" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
man_suffix=

case $mode in
  install)
    DESTDIR=$root cmake --install "$from" --prefix /usr >"$work/install.log" || { cat "$work/install.log"; exit 1; }
    ;;
  package)
    debs=("$from"/orlavid_"$version"_*.deb)
    if [ ! -f "${debs[0]}" ]; then
      echo "no package orlavid_${version}_*.deb in $from; ./package.sh builds it"
      exit 77
    fi
    deb=${debs[0]}
    echo "checking $deb"
    dpkg-deb -x "$deb" "$root"
    man_suffix=.gz
    # Outside /usr: only the site's settings file and the central PC's unit.
    outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | grep -v '^\./usr/' |
      grep -Ev '^\./etc/xdg/orlavid\.conf$|^\./(usr/)?lib/systemd/system/[^/]+\.service$' || true)
    [ -z "$outside" ] || fail "files outside /usr: $outside"
    dpkg-deb -I "$deb" conffiles 2>/dev/null | grep -qx /etc/xdg/orlavid.conf ||
      fail "/etc/xdg/orlavid.conf is not a conffile"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
      fail "package version $(dpkg-deb -f "$deb" Version) is not the project's $version (debian/changelog)"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # libqt6core6 only comes from dpkg-shlibdeps. libcups2 comes from it too
    # while the desk links libcups; loaded at run time, it must be listed.
    for package in fonts-liberation libqt6core6 libcups2; do
      grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
    done
    # The echo port is built in: no need of the services database.
    ! grep -Eq "(^|, )netbase( |,|$)" <<<"$depends" || fail "Depends still has netbase"
    [ -f "$root/usr/share/doc/orlavid/copyright" ] || fail "missing /usr/share/doc/orlavid/copyright"
    ;;
  *)
    echo "usage: $0 install|package BUILD_OR_DIST_DIR VERSION PICTURE_DIR SYSCONF_DIR PROGRAM..." >&2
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
  page=$usr/share/man/man1/$program.1$man_suffix
  if [ -f "$page" ]; then
    # The checks lintian makes: groff and man have nothing to warn about.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "manual page of $program: $warnings"
  else
    fail "missing manual page ${page#"$root"}"
  fi
done
for program in orlavid-central; do
  if [ -x "$usr/bin/$program" ]; then
    "$usr/bin/$program" --help >/dev/null || fail "the installed $program does not run"
  fi
done

# The site's settings file ships with every key commented out.
settings=$root$sysconf_dir/xdg/orlavid.conf
if [ -f "$settings" ]; then
  active=$(grep -Ev '^[[:space:]]*(;|$)' "$settings" || true)
  [ -z "$active" ] || fail "${settings#"$root"} sets values: $active"
  # ...and explains every key the programs read.
  for key in central-pc host port pictures folder ui language on-top central listen database http token site; do
    grep -Eq "^;(\[$key\]|$key=)" "$settings" || fail "${settings#"$root"} does not show $key"
  done
else
  fail "missing ${settings#"$root"}"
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
