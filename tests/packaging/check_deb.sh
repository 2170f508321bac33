#!/usr/bin/env bash
# cpack -G DEB from BUILD into OUT: the package lists every installed file under /usr, takes
# its dependencies from dpkg-shlibdeps, states its licence, passes lintian --pedantic without
# errors or warnings (and, when BUILD is hardened, without hardening tags), and its desktop
# entry and metainfo pass their validators.
# Usage: check_deb.sh BUILD OUT hardened|unhardened
set -euo pipefail
build=$1
out=$2
hardened=${3:-hardened}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" ||
  { cat "$out/cpack.log"; fail "cpack failed"; }
deb=$(ls "$out"/*.deb)

listing=$(dpkg-deb -c "$deb")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
while read -r file; do
  grep -q " \./usr/$file\$" <<<"$listing" || fail "the package lacks /usr/$file"
done < <(sed "s|MULTIARCH|$multiarch|" "$here/expected_files.txt")

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libc6 zlib1g libssl3 libjpeg; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

unpacked=$out/unpacked
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/VEL.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/jp.vel.VEL.metainfo.xml" >/dev/null ||
  fail "appstreamcli rejects the metainfo"


# The licence: MIT, in the machine-readable copyright file and in the metainfo.
copyright=$unpacked/usr/share/doc/vel/copyright
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
  fail "the copyright file is not machine-readable"
grep -q '^License: Expat$' "$copyright" || fail "the copyright file does not name the MIT (Expat) licence"
grep -q '^Copyright: .*The VEL developers$' "$copyright" || fail "the copyright file lacks the holder"
metainfo=$unpacked/usr/share/metainfo/jp.vel.VEL.metainfo.xml
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metainfo lacks project_license MIT"
grep -q '<metadata_license>CC0-1.0</metadata_license>' "$metainfo" ||
  fail "the metainfo lacks metadata_license CC0-1.0"

# The libraries are private, reached by the run path: no maintainer script calls ldconfig.
! dpkg-deb --ctrl-tarfile "$deb" | tar -xO 2>/dev/null | grep -q ldconfig ||
  fail "a maintainer script calls ldconfig"

# lintian, pedantic and with the informational tags: no error, no warning, and in a hardened
# build every binary hardened (fortify, relro and bindnow, PIE).
lintian --pedantic -I --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 ||
  { cat "$out/lintian.log"; fail "lintian failed"; }
unwanted='^[EW]: '
[ "$hardened" = unhardened ] || unwanted+='|hardening-'
if grep -E "$unwanted" "$out/lintian.log"; then
  fail "lintian reports the tags above"
fi
echo "package OK: $(basename "$deb")"
