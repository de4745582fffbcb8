#!/usr/bin/env bash
# Draws the Windows program under Wine: every page, the full removal's question, the open
# registry drop-down and a toast, in light and dark, into docs/screenshots/windows/ (or the
# folder given). Needs the Windows build that tools/test.sh makes (build/windows/render_pages.exe;
# QV_BUILD_DIR names another build folder than build/).
set -euo pipefail
# Wine without address randomization: see cmake/wine-emu.sh.in.
if [ -z "${QV_WINE_NORANDOM:-}" ]; then
  QV_WINE_NORANDOM=1 exec setarch "$(uname -m)" -R bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
build=$PWD/${QV_BUILD_DIR:-build}
exe=$build/windows/render_pages.exe
out=$(realpath -m "${1:-docs/screenshots/windows}")
[ -f "$exe" ] || { echo "no $exe: run tools/test.sh first" >&2; exit 1; }
mkdir -p "$out"

. tests/windows/wine_session.sh
wine_session "$build/wine-screenshots"
"$wine" "$exe" "Z:${out//\//\\}" </dev/null
