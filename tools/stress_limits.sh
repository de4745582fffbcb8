#!/bin/sh
# Runs the time-limit stress program (tools/stress_limits.cpp) natively, then the Windows build
# of it under Wine when that build is there. Prints both sets of figures.
#   tools/stress_limits.sh [BUILD_DIR] [stress_limits arguments, e.g. --calls 3000 --churn 2]
# BUILD_DIR defaults to build/; build it first: cmake --build BUILD_DIR --target stress_limits
# (and windows_build for the Windows side).
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
status=0
echo "== native"
"$build/stress_limits" "$@" || status=1
if [ -x "$build/windows/stress_limits.exe" ] && [ -x "$build/windows/wine-emu.sh" ]; then
  echo "== Windows build under Wine"
  "$build/windows/wine-emu.sh" "$build/windows/stress_limits.exe" "$@" || status=1
else
  echo "== no Windows build in $build/windows: Wine run left out"
fi
exit "$status"
