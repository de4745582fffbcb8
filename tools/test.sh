#!/usr/bin/env bash
# Builds everything (incrementally) and runs the whole test suite through CTest: the core tests,
# the GUI tests offscreen, the script checks, the PowerShell suites with a real PowerShell 7, and
# the Windows program (quorvane-manager.exe, its zip, and the core and GUI tests) under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
werror=OFF
[ -n "${CI:-}" ] && werror=ON
# A static Qt for Windows, built once per machine into a cache outside build/.
windows_qt=$(tools/qt-windows.sh)
# PowerShell 7 and Pester for the script suites (empty, with a message, where dotnet is missing).
powershell=$(tools/powershell.sh)
# The same PowerShell's Windows build on a .NET runtime for Windows, run under Wine by the Windows tests.
windows_powershell=$(tools/powershell-windows.sh)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WARNINGS_AS_ERRORS=$werror \
  -DQV_WINDOWS_QT="$windows_qt" -DQV_POWERSHELL="$powershell" -DQV_WINDOWS_POWERSHELL="$windows_powershell" >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure "$@"
