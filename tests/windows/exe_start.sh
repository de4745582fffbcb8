#!/usr/bin/env bash
# The real quorvane-manager.exe under Wine on a virtual X display, with nothing installed: its
# window appears with the exact title, the default settings file lands in the Wine user's
# profile, and the home page leaves its loading view once detection ends. A second start hands
# over to the running program and ends without a window; once the first has been killed, a new
# start opens its window as usual.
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
QV_STARTUP_TRACE=1 QV_STARTUP_PROBE=detection "$wine" "$exe" </dev/null >"$work/stdout" 2>"$work/stderr" &
first=$!
disown # ended by wineserver -k on exit

fail() {
  echo "FAIL: $*"
  echo "--- program output"; cat "$work/stdout" || true
  echo "--- Wine messages (last 30 lines)"; tail -n 30 "$work/stderr" || true
  exit 1
}

# The program's windows, found by their exact title.
windows_titled() {
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Quorvane/ {print $1}'); do
    xprop -id "$id" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$title\"" && echo "$id"
  done
  return 0
}
window=""
for _ in $(seq 600); do
  window=$(windows_titled | head -n1)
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

# A second start asks the running program to come forward and ends, without a window of its own;
# the first window, minimised before, is restored and in the foreground.
window_state="$(dirname "$exe")/helpers/window_state_windows.exe"
minimized=$("$wine" "$window_state" minimize Quorvane </dev/null 2>/dev/null | tr -d '\r')
case $minimized in iconic=1*) ;; *) fail "the window could not be minimised: $minimized" ;; esac
second=$(date +%s%N)
QV_STARTUP_TRACE=1 timeout 5 "$wine" "$exe" </dev/null >"$work/second.stdout" 2>"$work/second.stderr" ||
  fail "the second start did not end within 5 s (status $?): $(cat "$work/second.stdout")"
echo "second start ended after $(( ($(date +%s%N) - second) / 1000000 )) ms"
grep -q ' handed over to the running program' "$work/second.stdout" ||
  fail "the second start did not hand over: $(cat "$work/second.stdout")"
grep -qE '^shown | first paint' "$work/second.stdout" && fail "the second start showed a window"
for _ in $(seq 50); do grep -q ' asked to come forward' "$work/stdout" && break; sleep 0.1; done
grep -q ' asked to come forward' "$work/stdout" || fail "the running program was not asked to come forward"
[ "$(windows_titled | wc -l)" -eq 1 ] || fail "more than one window titled \"$title\""
state=""
for _ in $(seq 50); do
  state=$("$wine" "$window_state" state Quorvane </dev/null 2>/dev/null | tr -d '\r')
  [ "$state" = "iconic=0 foreground=1" ] && break
  sleep 0.1
done
[ "$state" = "iconic=0 foreground=1" ] || fail "the running window did not come forward: $state"
echo "the running window came forward: $state"

# A program that was killed leaves nothing behind that keeps the next start from opening.
kill -KILL "$first" 2>/dev/null || true
for _ in $(seq 100); do [ -z "$(windows_titled)" ] && break; sleep 0.1; done
[ -z "$(windows_titled)" ] || fail "the killed program's window stayed"
QV_STARTUP_TRACE=1 "$wine" "$exe" </dev/null >"$work/third.stdout" 2>"$work/third.stderr" &
disown
for _ in $(seq 600); do [ -n "$(windows_titled)" ] && break; sleep 0.1; done
[ -n "$(windows_titled)" ] || fail "no window after the first program was killed: $(cat "$work/third.stdout")"
grep -q ' handed over' "$work/third.stdout" && fail "the start after the kill handed over to nobody"
echo "a new start after the kill opened its window"
