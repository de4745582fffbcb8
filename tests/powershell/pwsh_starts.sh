#!/usr/bin/env bash
# Proves that the PowerShell the suites use really starts, so that a broken installation fails
# here at once with its reason instead of making each suite wait for a PowerShell that never runs.
#   pwsh_starts.sh PWSH VERSION
set -u
pwsh=$1 want=$2
# With a PATH that holds no program, as the suites start it.
out=$(timeout 120 env PATH=/nonexistent "$pwsh" -NoProfile -NonInteractive -Command '$PSVersionTable.PSVersion.ToString()' 2>&1 </dev/null)
rc=$?
if [ $rc -ne 0 ] || [ "$out" != "$want" ]; then
  echo "PowerShell $want at $pwsh does not start (exit status $rc):"
  printf '%s\n' "$out" | head -n 20
  echo "tools/powershell.sh repairs or reinstalls it."
  exit 1
fi
echo "PowerShell $out starts."
