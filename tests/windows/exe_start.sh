#!/usr/bin/env bash
# The real quorvane-manager.exe under Wine on a virtual X display, with nothing installed: its
# window appears with the exact title, the default settings file lands in the Wine user's
# profile, and the home page leaves its loading view once detection ends.
# Usage: exe_start.sh EXE WORKDIR   (leaves WORKDIR/home.png, the screenshot)
set -euo pipefail
# Wine without address randomization: see cmake/wine-emu.sh.in.
if [ -z "${QV_WINE_NORANDOM:-}" ]; then
  QV_WINE_NORANDOM=1 exec setarch "$(uname -m)" -R bash "$0" "$@"
fi
exe=$1
work=$2
title="Quorvane 自动部署工具 v0.1.2"

. "$(dirname "$0")/wine_session.sh"
wine_session "$work"

start=$(date +%s%N)
QV_STARTUP_PROBE=detection "$wine" "$exe" </dev/null >"$work/stdout" 2>"$work/stderr" &
disown # ended by wineserver -k on exit

fail() {
  echo "FAIL: $*"
  echo "--- program output"; cat "$work/stdout" || true
  echo "--- Wine messages (last 30 lines)"; tail -n 30 "$work/stderr" || true
  exit 1
}

# The window, found by its exact title.
window=""
for _ in $(seq 600); do
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Quorvane/ {print $1}'); do
    if xprop -id "$id" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$title\""; then window=$id; break; fi
  done
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"$title\""
echo "window $window after $(( ($(date +%s%N) - start) / 1000000 )) ms"

for _ in $(seq 600); do grep -q '^home ready' "$work/stdout" && break; sleep 0.1; done
grep -q '^home ready' "$work/stdout" || fail "the home page never left its loading view"
echo "home ready after $(( ($(date +%s%N) - start) / 1000000 )) ms"

settings=$(ls "$WINEPREFIX"/drive_c/users/*/.quorvane/quorvane-manager.json 2>/dev/null | head -n1)
[ -n "$settings" ] || fail "no settings file under the Wine user's profile"
user=$(basename "$(dirname "$(dirname "$settings")")")
grep -qF "\"config_dir\": \"C:\\\\users\\\\$user\\\\.quorvane\"" "$settings" ||
  fail "settings file without the Windows profile folder: $(cat "$settings")"
echo "settings file $settings"

sleep 1 # let the last paint reach the screen
import -display "$DISPLAY" -window "$window" PNG24:"$work/home.png"
echo "screenshot $work/home.png"
