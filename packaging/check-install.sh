#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what a desk and a central PC get from a build: the files of an install
# as /usr, or of the Debian packages, where a Debian desktop looks for them,
# and that the desktop entry, the metainfo and the manual pages pass their
# checkers. The desk (orlavid), the central PC (orlavid-central) and the site's
# settings file both read (orlavid-common) are three CMake components and three
# packages: each holds its own files and no other's.
#
# Usage: check-install.sh install BUILD_DIR VERSION PICTURE_DIR SYSCONF_DIR PROGRAM...
#        check-install.sh package DIST_DIR VERSION PICTURE_DIR SYSCONF_DIR PROGRAM...
#   install  runs cmake --install into a temporary folder (prefix /usr), all
#            components together and each alone
#   package  unpacks dist/orlavid{,-central,-common}_VERSION_*.deb, as
#            ./package.sh left them; exits 77 (skipped) when there are none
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
    # Each component alone holds its own files, and only those.
    for component in orlavid orlavid-central orlavid-common; do
      alone=$work/$component
      DESTDIR=$alone cmake --install "$from" --prefix /usr --component "$component" >"$work/install.log" ||
        { cat "$work/install.log"; exit 1; }
      files=$( (cd "$alone" 2>/dev/null && find . -type f | sed 's|^\./||' | sort) || true)
      case $component in
        orlavid) wanted='^usr/(bin/orlavid|share/(applications/orlavid\.desktop|icons/hicolor/scalable/apps/orlavid\.svg|metainfo/nl\.orlavid\.orlavid\.metainfo\.xml|man/man1/orlavid\.1|orlavid/pictures/[a-z]+\.bmp))$' ;;
        orlavid-central) wanted='^(usr/bin/orlavid-central|usr/share/man/man1/orlavid-central\.1|(usr/)?lib/systemd/system/orlavid-central\.service)$' ;;
        orlavid-common) wanted="^${sysconf_dir#/}/xdg/orlavid\.conf\$" ;;
      esac
      [ -n "$files" ] || fail "the component $component installs nothing"
      others=$(grep -Ev "$wanted" <<<"$files" || true)
      [ -z "$others" ] || fail "the component $component installs files of another: $others"
      echo "$files" >>"$work/components.list"
    done
    # ...and together they hold every file: none is left to no component.
    unowned=$(comm -23 <(cd "$root" && find . -type f | sed 's|^\./||' | sort) <(sort "$work/components.list"))
    [ -z "$unowned" ] || fail "in no component: $unowned"
    ;;
  package)
    if ! compgen -G "$from/orlavid_${version}_*.deb" >/dev/null; then
      echo "no package orlavid_${version}_*.deb in $from; ./package.sh builds it"
      exit 77
    fi
    man_suffix=.gz
    for package in orlavid orlavid-central orlavid-common; do
      debs=("$from/${package}_${version}"_*.deb)
      deb=${debs[0]}
      if [ ! -f "$deb" ]; then
        fail "no package ${package}_${version}_*.deb in $from"
        continue
      fi
      echo "checking $deb"
      dpkg-deb -x "$deb" "$root"
      [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
        fail "$package: version $(dpkg-deb -f "$deb" Version) is not the project's $version (debian/changelog)"
      [ -f "$root/usr/share/doc/$package/copyright" ] || fail "missing /usr/share/doc/$package/copyright"
      depends=$(dpkg-deb -f "$deb" Depends)
      echo "$package Depends: $depends"
      has() { grep -Eq "(^|, )$1( |,|$)" <<<"$2"; }
      # Outside /usr: only the site's settings file and the central PC's unit.
      outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | grep -v '^\./usr/' |
        grep -Ev '^\./etc/xdg/orlavid\.conf$|^\./(usr/)?lib/systemd/system/[^/]+\.service$' || true)
      [ -z "$outside" ] || fail "$package: files outside /usr: $outside"
      case $package in
        orlavid)
          # libqt6core6 only comes from dpkg-shlibdeps. libcups2 comes from it too
          # while the desk links libcups; loaded at run time, it must be listed.
          for needed in fonts-liberation libqt6core6 libcups2 orlavid-common; do
            has "$needed" "$depends" || fail "orlavid: Depends lacks $needed"
          done
          # The central PC's web server and SQL drivers are not the desk's.
          for other in libqt6httpserver6 libqt6websockets6 libqt6sql6 libqt6sql6-sqlite orlavid-central netbase; do
            ! has "$other" "$depends" || fail "orlavid: Depends has $other"
          done
          ;;
        orlavid-central)
          for needed in libqt6core6 libqt6network6 libqt6sql6 libqt6httpserver6 libqt6websockets6 \
            libqt6sql6-sqlite libsystemd0 orlavid-common; do
            has "$needed" "$depends" || fail "orlavid-central: Depends lacks $needed"
          done
          # A central PC without a display: no Qt GUI, no Widgets, no printing.
          for other in libqt6gui6 libqt6widgets6 libcups2 fonts-liberation orlavid netbase; do
            ! has "$other" "$depends" || fail "orlavid-central: Depends has $other"
          done
          has libqt6sql6-psql "$(dpkg-deb -f "$deb" Recommends)" || fail "orlavid-central: Recommends lacks libqt6sql6-psql"
          program=$root/usr/bin/orlavid-central
          if [ -f "$program" ]; then
            needed_libraries=$(LC_ALL=C readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
            echo "orlavid-central links: $needed_libraries"
            for library in $needed_libraries; do
              case $library in
                libQt6Core.so.* | libQt6Network.so.* | libQt6Sql.so.* | libQt6HttpServer.so.* | \
                  libQt6WebSockets.so.* | libsystemd.so.* | libstdc++.so.* | libgcc_s.so.* | libc.so.* | libm.so.*) ;;
                *) fail "orlavid-central links $library" ;;
              esac
            done
          fi
          # debhelper saw the unit: the maintainer scripts enable, start and stop it.
          dpkg-deb -I "$deb" postinst 2>/dev/null | grep -q 'deb-systemd-helper.*orlavid-central\.service' ||
            fail "orlavid-central: the postinst does not handle orlavid-central.service"
          ;;
        orlavid-common)
          [ "$(dpkg-deb -f "$deb" Architecture)" = all ] || fail "orlavid-common is not Architecture: all"
          dpkg-deb -I "$deb" conffiles 2>/dev/null | grep -qx /etc/xdg/orlavid.conf ||
            fail "/etc/xdg/orlavid.conf is not a conffile of orlavid-common"
          ;;
      esac
    done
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
  for key in central-pc host port pictures folder ui language on-top central listen database http token-file token site spool-limit; do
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
