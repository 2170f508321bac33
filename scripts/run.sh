#!/usr/bin/env bash
# Installs what is missing, builds VEL and starts it; arguments go to VEL.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target VEL
exec build/app/VEL "$@"
