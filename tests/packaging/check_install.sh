#!/usr/bin/env bash
# cmake --install BUILD into a fresh PREFIX: every file in its place, the icons at their sizes,
# the desktop files valid, and the installed programs running on the installed libraries alone.
set -euo pipefail
build=$1
prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
while read -r file; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done < <(sed "s|MULTIARCH|$multiarch|" "$here/expected_files.txt")
# Nothing of the build tree, the setup programs or the link-time names comes along.
for unwanted in bin/Install bin/Purgo "lib/$multiarch/VEL/libzip32.so.1" include; do
  [ ! -e "$prefix/$unwanted" ] || fail "$unwanted is installed"
done

for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/vel-diary.png
  file "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not ${size}x${size}"
done

desktop-file-validate "$prefix/share/applications/VEL.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/jp.vel.VEL.metainfo.xml" >/dev/null ||
  fail "appstreamcli rejects the metainfo"
xmllint --noout "$prefix/share/mime/packages/vel-diary.xml" 2>/dev/null ||
  python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
    "$prefix/share/mime/packages/vel-diary.xml"

# VEL finds the ZIP libraries through its run path, vel-cli has them built in; neither looks in
# the build tree: move the prefix away from where it was installed and run vel-cli on a diary it
# writes and reads.
moved=$prefix.moved
rm -rf "$moved"
mv "$prefix" "$moved"
trap 'rm -rf "$moved"' EXIT
for program in VEL vel-cli; do
  ! readelf -d "$moved/bin/$program" | grep -q "$build" || fail "$program names the build tree"
done
readelf -d "$moved/bin/VEL" | grep -q "R.*PATH.*\\\$ORIGIN/\\.\\./lib/$multiarch/VEL" ||
  fail "VEL lacks the run path of the libraries"
! readelf -d "$moved/bin/vel-cli" | grep -q 'NEEDED.*zip32' ||
  fail "vel-cli loads a ZIP library instead of having it built in"
work=$(mktemp -d)
trap 'rm -rf "$moved" "$work"' EXIT
cp "$here/../data/day/corpus/all-fields.DAY" "$work/20260101.DAY"
env -u LD_LIBRARY_PATH "$moved/bin/vel-cli" put "$work/d.VEL" "$work/20260101.DAY" >/dev/null
env -u LD_LIBRARY_PATH "$moved/bin/vel-cli" list "$work/d.VEL" | grep -q 2026/01/01 ||
  fail "the installed vel-cli does not list the day it stored"
echo "installed layout OK"
