#!/usr/bin/env bash
# The start-up figures as a user meets them, timed from outside: the Linux build and the Windows
# program under Wine, each against its floor (a plain Qt label with one line of Chinese text), on a
# virtual X display with a warm Wine prefix (build/bench_startup says how).
#   tools/bench_startup.sh [--trace] [runs]    (after tools/test.sh has built both)
# --trace adds separate runs with the program's start-up probe, which say where the time goes.
# Best run on an idle machine.
set -euo pipefail
# Wine without address randomization: see cmake/wine-emu.sh.in.
if [ -z "${QV_WINE_NORANDOM:-}" ]; then
  QV_WINE_NORANDOM=1 exec setarch "$(uname -m)" -R bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
bench=$PWD/build/bench_startup
windows=$PWD/build/windows
for f in "$bench" "$windows/quorvane-manager.exe" "$windows/bare_window.exe"; do
  [ -f "$f" ] || { echo "no $f: run tools/test.sh first" >&2; exit 1; }
done

. tests/windows/wine_session.sh
wine_session "$PWD/build/bench-startup"
"$wineserver" -p # one Wine server for all the runs, as on a machine where Wine is already up

"$bench" "$@"
echo
"$bench" --wine "$windows" "$@"
