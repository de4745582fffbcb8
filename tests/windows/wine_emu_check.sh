#!/usr/bin/env bash
# wine-emu.sh ends a Windows test that Wine would never finish, promptly and saying why: one whose
# main thread Wine ended behind its server's back, and one past QV_WINE_TIME_LIMIT.
# Usage: wine_emu_check.sh WINE_EMU LOST_MAIN_THREAD_EXE
set -uo pipefail
emu=$1 helper=$2
failed=0
check() { # NAME LIMIT_S EXPECTED_TEXT -- COMMAND...
  local name=$1 limit=$2 expected=$3
  shift 4
  local start=$SECONDS out rc
  out=$("$@" 2>&1)
  rc=$?
  local took=$((SECONDS - start))
  if [ "$rc" -eq 0 ] || [ "$took" -gt "$limit" ] || ! grep -qF "$expected" <<<"$out"; then
    echo "FAIL: $name: status $rc after ${took} s (at most ${limit} s), expected \"$expected\" in:"
    echo "$out"
    failed=1
  else
    echo "ok: $name: status $rc after ${took} s"
  fi
}
check "main thread lost" 40 "its main thread ended" -- "$emu" "$helper" fault
check "time limit" 20 "still running after 3 s" -- env QV_WINE_TIME_LIMIT=3 "$emu" "$helper" wait
exit $failed
