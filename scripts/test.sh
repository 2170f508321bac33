#!/usr/bin/env bash
# Installs what is missing (the test tools too), builds everything and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
# Hardened as a package is built, so the package test checks the hardening too.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEL_HARDENING=ON >/dev/null
cmake --build build -j2
cd build && ctest --output-on-failure -j2
