#!/usr/bin/env bash
# Prints the folder of a PowerShell 7 with Pester for the script tests, installing both first
# (once per machine, into the cache beside the Windows Qt) through the dotnet client.
# Prints nothing when this machine has no dotnet; under CI=true that is an error, as is a failed
# install. Messages go to stderr; stdout is only the folder.
#   <folder>/bin/pwsh                              PowerShell 7 (the .NET global tool's pwsh.dll)
#   <folder>/packages/pester/<version>/tools/Pester.psd1
set -euo pipefail

pwsh_version=7.6.9
pester_version=5.7.1

cache=${QV_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane-manager}
prefix=$cache/powershell-$pwsh_version-pester-$pester_version

# The global tool's own `pwsh` is a .NET program that starts `dotnet pwsh.dll` found through PATH:
# two runtimes per start, and none at all under a test's private PATH. This launcher runs
# pwsh.dll on the machine's dotnet directly, by absolute paths (tests call it through symlinks,
# with a PATH that holds no tools), so it is written again wherever the folder ends up.
write_launcher() { # PREFIX
  local dll dotnet
  dll=$(find "$1/pwsh/.store" -path '*/any/unix/pwsh.dll' | head -n1)
  dotnet=$(readlink -f "$(command -v dotnet)")
  [ -n "$dll" ] && [ -x "$dotnet" ] || return 1
  mkdir -p "$1/bin"
  printf '#!/bin/sh\nexec %s %s "$@"\n' "'$dotnet'" "'$dll'" >"$1/bin/pwsh.new"
  chmod +x "$1/bin/pwsh.new"
  mv "$1/bin/pwsh.new" "$1/bin/pwsh"
}
# True when the launcher really starts this PowerShell: a cache made by an older script may hold
# a launcher that points into a folder that no longer exists.
launcher_ok() { # PREFIX
  local got
  # With no PATH, as the tests start it.
  got=$(timeout 120 env -i PATH="$1/no-programs" HOME="$1/home" POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off \
        DOTNET_CLI_TELEMETRY_OPTOUT=1 "$1/bin/pwsh" -NoProfile -NonInteractive \
        -Command '$PSVersionTable.PSVersion.ToString()' 2>/dev/null </dev/null) || true
  rm -rf "$1/home"
  [ "$got" = "$pwsh_version" ]
}

if [ -f "$prefix/.complete" ]; then
  if ! launcher_ok "$prefix"; then
    echo "Repairing the PowerShell launcher in $prefix." >&2
    write_launcher "$prefix" && launcher_ok "$prefix" || {
      echo "PowerShell $pwsh_version in $prefix does not start; remove that folder to install it again." >&2
      exit 1
    }
  fi
  echo "$prefix"
  exit 0
fi
if ! command -v dotnet >/dev/null 2>&1; then
  if [ -n "${CI:-}" ]; then
    echo "The PowerShell suites need dotnet (the .NET SDK) to install PowerShell $pwsh_version and Pester; none found." >&2
    exit 1
  fi
  echo "No dotnet on this machine: the PowerShell suites (ps.*) are skipped. Install the .NET SDK to run them." >&2
  exit 0
fi

. "$(dirname "$0")/cache-layout.sh"
start_layout "$prefix" powershell
echo "Installing PowerShell $pwsh_version and Pester $pester_version into $prefix (once per machine)." >&2
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
dotnet tool install PowerShell --version "$pwsh_version" --tool-path "$work/pwsh" >&2
# Pester is a PowerShell module; a restore-only project brings its package unpacked.
mkdir -p "$work/restore"
cat >"$work/restore/restore.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Pester" Version="[$pester_version]" /></ItemGroup>
</Project>
EOF
dotnet restore "$work/restore/restore.csproj" --packages "$work/packages" >&2
rm -rf "$work/restore"
write_launcher "$work"
POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off HOME="$work/home" \
  "$work/bin/pwsh" -NoProfile -NonInteractive -Command \
  "Import-Module '$work/packages/pester/$pester_version/tools/Pester.psd1'; if ((Get-Module Pester).Version -ne [version]'$pester_version') { exit 1 }" >&2
rm -rf "$work/home"
rm -rf "$prefix"
mv "$work" "$prefix"
trap - EXIT
write_launcher "$prefix"
if ! launcher_ok "$prefix"; then
  echo "PowerShell $pwsh_version, installed into $prefix, does not start there." >&2
  exit 1
fi
touch "$prefix/.complete"
echo "PowerShell and Pester installed in $(( $(date +%s) - start )) s." >&2
echo "$prefix"
