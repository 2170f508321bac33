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
ls "$here"/*.png
