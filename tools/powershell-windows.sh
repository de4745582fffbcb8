#!/usr/bin/env bash
# Prints the folder of a PowerShell 7 for Windows that Wine can start, laying it out first (once per
# machine, into the cache beside the Windows Qt): the PowerShell global tool's Windows build with its
# own app host, on a .NET runtime for Windows x64 from NuGet, fetched through the dotnet client.
# Prints nothing when this machine has no dotnet; under CI=true that is an error, as is a failed
# install. Messages go to stderr; stdout is only the folder.
#   <folder>/pwsh/pwsh.exe        the tool's app host, unchanged; finds pwsh.dll beside itself
#   <folder>/pwsh/powershell.exe  a copy of it, standing in for Windows PowerShell
#   <folder>/dotnet               the runtime, laid out as an installed .NET: set DOTNET_ROOT to it
# Wine must not disable mscoree for these programs: its loader hands every image that holds .NET
# code to mscoree.dll, also the ones .NET itself loads (WINEDLLOVERRIDES=mscoree=b).
set -euo pipefail

pwsh_version=7.6.9
# The runtime the tool was built for (net10.0); the desktop runtime too, which its runtimeconfig
# names and without which it overflows a stack under Wine while starting.
runtime_version=10.0.12

here=$(cd "$(dirname "$0")" && pwd)
cache=${QV_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane-manager}
prefix=$cache/powershell-windows-$pwsh_version-net-$runtime_version

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
# The Windows build of pwsh.dll comes from the same tool package as the Linux one.
tool=$("$here/powershell.sh")
if [ -z "$tool" ]; then
  exit 0 # powershell.sh said why (and failed instead under CI)
fi
win=$(find "$tool/pwsh/.store" -path "*/$pwsh_version/tools/net*/any/win/pwsh.exe" | head -n1)
if [ -z "$win" ]; then
  echo "The PowerShell $pwsh_version tool package in $tool holds no Windows build (any/win/pwsh.exe)." >&2
  exit 1
fi
win=$(dirname "$win")

. "$(dirname "$0")/cache-layout.sh"
start_layout "$prefix" powershell-windows
echo "Laying out PowerShell $pwsh_version for Windows on .NET $runtime_version into $prefix (once per machine)." >&2
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
mkdir -p "$work/restore"
cat >"$work/restore/restore.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.NETCore.App.Runtime.win-x64" Version="[$runtime_version]" />
    <PackageDownload Include="Microsoft.WindowsDesktop.App.Runtime.win-x64" Version="[$runtime_version]" />
  </ItemGroup>
</Project>
EOF
dotnet restore "$work/restore/restore.csproj" --packages "$work/packages" >&2
core=$work/packages/microsoft.netcore.app.runtime.win-x64/$runtime_version/runtimes/win-x64
desktop=$work/packages/microsoft.windowsdesktop.app.runtime.win-x64/$runtime_version/runtimes/win-x64
mkdir -p "$work/out/dotnet/host/fxr/$runtime_version" \
         "$work/out/dotnet/shared/Microsoft.NETCore.App/$runtime_version" \
         "$work/out/dotnet/shared/Microsoft.WindowsDesktop.App/$runtime_version"
cp "$core/native/hostfxr.dll" "$work/out/dotnet/host/fxr/$runtime_version/"
cp -r "$core/lib/"net*/. "$core/native/." "$work/out/dotnet/shared/Microsoft.NETCore.App/$runtime_version/"
cp -r "$desktop/lib/"net*/. "$work/out/dotnet/shared/Microsoft.WindowsDesktop.App/$runtime_version/"
if [ -d "$desktop/native" ]; then
  cp -r "$desktop/native/." "$work/out/dotnet/shared/Microsoft.WindowsDesktop.App/$runtime_version/"
fi
cp -r "$win/." "$work/out/pwsh/"
cp "$work/out/pwsh/pwsh.exe" "$work/out/pwsh/powershell.exe"
for f in dotnet/host/fxr/$runtime_version/hostfxr.dll \
         dotnet/shared/Microsoft.NETCore.App/$runtime_version/coreclr.dll \
         dotnet/shared/Microsoft.NETCore.App/$runtime_version/System.Private.CoreLib.dll \
         dotnet/shared/Microsoft.WindowsDesktop.App/$runtime_version/PresentationFramework.dll \
         pwsh/pwsh.dll pwsh/pwsh.runtimeconfig.json; do
  if [ ! -f "$work/out/$f" ]; then
    echo "The layout lacks $f." >&2
    exit 1
  fi
done
finish_layout "$prefix" "$work/out"
echo "PowerShell for Windows laid out in $(( $(date +%s) - start )) s." >&2
echo "$prefix"
