#!/usr/bin/env bash
# Builds the window showcase and saves a PNG of each window into screenshots/.
# Usage: screenshots/take.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build-screenshots}"

cmake -S "$root" -B "$build" -DVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target vel_views_showcase >/dev/null

# The day windows, dialogs, calendar and help of views/.
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/views/vel_views_showcase" "$here"

# VEL itself: start the program on the virtual display with its own folders and make sure it
# comes up with nothing on the terminal; then the walk through a diary kept over three days
# (tests/app/walk.cpp), saving the whole screen after each step as walk-NN-step.png.
cmake --build "$build" -j2 --target VEL vel_app_walk >/dev/null
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config" "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_RUNTIME_DIR="$scratch/runtime"
status=0
timeout 5 xvfb-run -a -s "-screen 0 1280x1024x24" "$build/app/VEL" \
  >"$scratch/vel.out" 2>&1 || status=$?
if [ "$status" -ne 124 ]; then
  echo "VEL ended early (status $status):" >&2
  cat "$scratch/vel.out" >&2
  exit 1
fi
if [ -s "$scratch/vel.out" ]; then
  echo "VEL printed at start:" >&2
  cat "$scratch/vel.out" >&2
fi
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/app/vel_app_walk" "$here"
ls "$here"/*.png
