#!/usr/bin/env bash
# cpack -G DEB from BUILD into OUT: the package lists every installed file under /usr, takes
# its dependencies from dpkg-shlibdeps, passes lintian without errors, and its desktop entry
# and metainfo pass their validators.
set -euo pipefail
build=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" ||
  { cat "$out/cpack.log"; fail "cpack failed"; }
deb=$(ls "$out"/*.deb)

listing=$(dpkg-deb -c "$deb")
while read -r file; do
  grep -q " \./usr/$file\$" <<<"$listing" || fail "the package lacks /usr/$file"
done < "$here/expected_files.txt"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libc6 zlib1g libbz2 liblzma5 libzstd1 libssl3 libjpeg; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

unpacked=$out/unpacked
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/VEL.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/jp.vel.VEL.metainfo.xml" >/dev/null ||
  fail "appstreamcli rejects the metainfo"

lintian --fail-on error --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 ||
  { cat "$out/lintian.log"; fail "lintian reports errors"; }
echo "package OK: $(basename "$deb")"
