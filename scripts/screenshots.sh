#!/usr/bin/env bash
# Takes the screenshots the README and the metainfo show: a small sample diary in VEL's own
# windows (tests/app/screenshots.cpp) on a virtual display of 1280x1024, framed by openbox,
# written as screenshots/vel-*.png. xvfb-run -a picks a free display, so displays other
# programs use are left alone. Needs the test tools (./scripts/install-deps.sh --test).
# Usage: scripts/screenshots.sh [BUILD]   (default: build, configured when it is not yet)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target vel_app_screenshots >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config" "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/runtime
export QT_QPA_PLATFORM=xcb

# On the virtual display: openbox first, until it has taken the screen, then the shots.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  openbox --sm-disable &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  status=0
  "$1" "$2" || status=$?
  kill "$wm"
  exit "$status"
' shots "$build/tests/app/vel_app_screenshots" "$root/screenshots"
