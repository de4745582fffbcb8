#!/usr/bin/env bash
# Sets up the journey on Windows (journey_test.cpp) on the Linux side and runs it under Wine:
# a fresh prefix reporting Windows 10 with PowerShell 7 on its machine Path, a private npm
# registry (Verdaccio) holding quorvane 2.5.0, a loopback proxy for the fixed https hosts, and
# fakes for winget and schtasks. Publishes 2.6.0 when the test asks for it. Prints the steps'
# table at the end; the window's pictures stay in WORK/shots.
#   journey.sh TEST_EXE WINE_EMU PARTS WINDOWS_POWERSHELL WORK HELPER_DIR
set -euo pipefail
exe=$1 emu=$2 parts=$3 layout=$4 work=$5 helpers=$6
here=$(cd "$(dirname "$0")" && pwd)
win() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# A Wine server left from an earlier run would keep serving the old prefix's registry.
WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work/hosts" "$work/fakes" "$work/fakebin" "$work/ca" "$work/home"
# The Linux npm and Verdaccio keep their files here; the Windows side gets none of these.
linux_env=(HOME="$work/home" npm_config_cache="$work/home/npm-cache" npm_config_update_notifier=false)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

wait_for() { # FILE SECONDS
  for _ in $(seq $(( $2 * 10 ))); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "journey: $1 did not appear within $2 s" >&2
  return 1
}
free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }

# The private registry: nothing is fetched from anywhere else.
port=$(free_port)
registry=http://127.0.0.1:$port/
cat >"$work/verdaccio.yaml" <<EOF
storage: $work/storage
auth:
  htpasswd:
    file: $work/htpasswd
uplinks: {}
packages:
  '**':
    access: \$anonymous
    publish: \$anonymous
server:
  keepAliveTimeout: 60
logs: { type: file, path: $work/verdaccio.log, level: warn }
EOF
env "${linux_env[@]}" node "$parts/verdaccio/node_modules/verdaccio/bin/verdaccio" --config "$work/verdaccio.yaml" \
  --listen "127.0.0.1:$port" >"$work/verdaccio.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  node -e "require('http').get('${registry}-/ping',r=>process.exit(r.statusCode===200?0:1)).on('error',()=>process.exit(1))" && break
  sleep 0.1
done

publish() { # VERSION
  local dir=$work/package-$1
  rm -rf "$dir"
  cp -r "$here/journey/quorvane" "$dir"
  sed -i "s/@VERSION@/$1/g" "$dir/package.json"
  (cd "$dir" && env "${linux_env[@]}" npm publish --registry "$registry" "--//127.0.0.1:$port/:_authToken=journey" >"$work/publish-$1.log" 2>&1) ||
    { cat "$work/publish-$1.log" >&2; return 1; }
}
publish 2.5.0
# The test asks for each next release once the one before is installed. The watcher ends with
# this script, even when killed: it would otherwise hold CTest's output open.
(
  while kill -0 $$ 2>/dev/null; do
    if [ -s "$work/publish-request" ]; then
      v=$(cat "$work/publish-request")
      rm -f "$work/publish-request"
      publish "$v" && touch "$work/published-$v"
    fi
    sleep 0.3
  done
) &
pids+=($!)

# The fixed https hosts, answered from $work/hosts, which the test fills.
node "$here/../support/https_standin.js" --root "$work/hosts" --port-file "$work/proxy.port" \
  --ca-out "$work/ca" --log "$work/proxy.log" >"$work/proxy.out" 2>&1 &
pids+=($!)
wait_for "$work/proxy.port" 30

# A fresh prefix as Windows 10 (Node.js refuses older); PowerShell 7 installed on the machine's
# Path, and the fakes ahead of the system's own schtasks.
# A proxy tool's proxy: the only way to the registry under a name that resolves nowhere else.
node "$here/journey/forward-proxy.js" --port-file "$work/forward.port" --log "$work/forward.log" \
  --map "registry.journey.test=127.0.0.1:$port" >"$work/forward.out" 2>&1 &
pids+=($!)
wait_for "$work/forward.port" 30

export WINEPREFIX=$work/prefix
"$emu" winecfg -v win10
machine_path="$(win "$work/fakebin");%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\system32\\wbem;$(win "$layout/pwsh")"
"$emu" reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v Path /t REG_EXPAND_SZ \
  /d "$machine_path" /f
. "$here/wine_session.sh"
wine_font_stand_ins "$work/fonts.reg"
"$emu" regedit "$(win "$work/fonts.reg")"
/usr/lib/wine/wineserver -w
for f in schtasks winget; do cp "$helpers/fakeprog.exe" "$work/fakebin/$f.exe"; done

pwsh_version=$(basename "$layout" | sed -n 's/^powershell-windows-\([0-9.]*\)-net-.*/\1/p')
node_dir=$(cd "$parts" && ls -d node-v*-win-x64 | head -n1) # node-v22.22.2-win-x64
node_version=${node_dir#node-}
node_version=${node_version%-win-x64}
npm_version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$parts/$node_dir/node_modules/npm/package.json" | head -n1)
rc=0
env WINEDLLOVERRIDES="mscoree=b;mshtml=;winemenubuilder.exe=d" \
  DOTNET_ROOT="$(win "$layout/dotnet")" DOTNET_EnableWriteXorExecute=0 \
  POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off DOTNET_CLI_TELEMETRY_OPTOUT=1 \
  HTTPS_PROXY="http://127.0.0.1:$(cat "$work/proxy.port")" NO_PROXY=127.0.0.1,localhost \
  NODE_OPTIONS="--require $(win "$here/journey/wine-preload.js")" \
  QTEST_FUNCTION_TIMEOUT=1100000 QV_FAKE_DIR="$(win "$work/fakes")" QV_JOURNEY_DIR="$(win "$work")" QV_JOURNEY_REGISTRY="$registry" \
  QV_JOURNEY_CLOSED_PORT="$(free_port)" QV_JOURNEY_PROXY_PORT="$(cat "$work/forward.port")" \
  QV_JOURNEY_PROXIED_REGISTRY="http://registry.journey.test:$port/" QV_JOURNEY_PWSH_VERSION="$pwsh_version" \
  QV_JOURNEY_NODE_ZIP="$(win "$parts/mirror/$node_version/$node_dir.zip")" \
  QV_JOURNEY_NODE_VERSION="$node_version" QV_JOURNEY_NPM_VERSION="$npm_version" \
  QV_WINE_TIME_LIMIT=1000 WINEDEBUG=-all,err+seh,err+virtual,err+heap \
  "$emu" "$exe" -o "$(win "$work/test-output.txt"),txt" || rc=$?
# The test's own lines, written as they happen: kept also when the program ends abruptly.
[ -f "$work/test-output.txt" ] && cat "$work/test-output.txt"
[ -f "$work/steps.md" ] && cat "$work/steps.md"
# Each step writes its row once it has passed: a run that ended early fails here too.
if ! grep -q "^| 7-removed " "$work/steps.md" 2>/dev/null; then
  echo "journey: it did not reach the end of step 7" >&2
  [ "$rc" -ne 0 ] || rc=1
fi
[ -f "$work/doctor.txt" ] && { echo "环境诊断:"; cat "$work/doctor.txt"; echo; }
exit $rc
