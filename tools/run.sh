#!/usr/bin/env bash
# Builds the program (incrementally) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target quorvane-manager
exec build/quorvane-manager
