#!/usr/bin/env bash
# Builds everything (incrementally) and runs the whole test suite through CTest: the core tests,
# the GUI tests offscreen, the script checks, the PowerShell suites with a real PowerShell 7, and
# the Windows program (quorvane-manager.exe, its zip, and the core and GUI tests) under Wine.
# Ends with one line of where the time went, also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
phase_start=$SECONDS
phase() { # NAME: the time since the last phase ended goes to NAME
  timings+=("$1 $((SECONDS - phase_start))s")
  phase_start=$SECONDS
}
summary() {
  local rc=$?
  [ $rc -eq 0 ] || timings+=("(failed) $((SECONDS - phase_start))s")
  echo "timing: ${timings[*]}; total ${SECONDS}s" >&2
}
trap summary EXIT

tools/deps.sh
phase packages
werror=OFF
[ -n "${CI:-}" ] && werror=ON
# A static Qt for Windows, built once per machine into a cache outside build/.
windows_qt=$(tools/qt-windows.sh)
phase windows-qt
# PowerShell 7 and Pester for the script suites (empty, with a message, where dotnet is missing).
powershell=$(tools/powershell.sh)
# The same PowerShell's Windows build on a .NET runtime for Windows, run under Wine by the Windows tests.
windows_powershell=$(tools/powershell-windows.sh)
phase powershell
# Node.js for Windows, npm and a private npm registry for the journey under Wine.
journey_parts=$(tools/journey-parts.sh)
phase journey-parts
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WARNINGS_AS_ERRORS=$werror \
  -DQV_WINDOWS_QT="$windows_qt" -DQV_POWERSHELL="$powershell" -DQV_WINDOWS_POWERSHELL="$windows_powershell" \
  -DQV_JOURNEY_PARTS="$journey_parts" >/dev/null
cmake --build build
phase build
# Two at once: the Wine suites beside the Linux ones (tests that share a prefix say so).
ctest --test-dir build --output-on-failure -j2 "$@"
phase tests
