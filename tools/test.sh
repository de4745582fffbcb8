#!/usr/bin/env bash
# Builds everything (incrementally) and runs the whole test suite through CTest:
# the core tests, the GUI tests offscreen, the script checks, and the Windows build of the
# core tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WARNINGS_AS_ERRORS=$werror >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure "$@"
