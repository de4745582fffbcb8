#!/usr/bin/env bash
# The Windows download: the zip holds one GUI-subsystem x86-64 program with its icon, version
# resource and application manifest, which imports only DLLs that Windows itself provides, the
# users' guide (使用说明.txt, the text of GUIDE for VERSION) and the licence notices.
# Usage: package_check.sh ZIP WORKDIR GUIDE VERSION
set -euo pipefail
zip=$1
work=$2
guide_source=$3
version=$4
# The archive library reads and writes names outside ASCII only in a UTF-8 locale.
export LC_ALL=C.UTF-8
objdump=x86_64-w64-mingw32-objdump
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$zip")
exe=$work/quorvane-manager.exe

entries=$(cd "$work" && find . -type f | sort)
[ "$(cd "$work" && find . -maxdepth 1 -type f | sort | tr '\n' ' ')" = "./NOTICE.txt ./quorvane-manager.exe ./使用说明.txt " ] ||
  fail "unexpected top-level files: $entries"

# The guide as Notepad and Explorer read it: its name stored in UTF-8 and marked so (without the
# mark Explorer takes the system's code page), the text UTF-8 with a byte order mark and Windows
# line ends, and the same words as the source, for this version.
python3 - "$zip" "$work/使用说明.txt" "$guide_source" "$version" "$(basename "$zip")" <<'PY' || fail "使用说明.txt"
import sys, zipfile
zip_path, extracted, source, version, zip_name = sys.argv[1:]
entry = zipfile.ZipFile(zip_path).getinfo('使用说明.txt')
assert entry.flag_bits & 0x800, 'name not marked as UTF-8'
data = open(extracted, 'rb').read()
assert data.startswith(b'\xef\xbb\xbf'), 'no byte order mark'
text = data[3:].decode('utf-8')
assert '\n' in text and text.count('\n') == text.count('\r\n'), 'not every line ends with CR LF'
want = open(source, encoding='utf-8').read().replace('@PROJECT_VERSION@', version)
assert text.replace('\r\n', '\n') == want, 'differs from ' + source
for words in ('一键安装', '环境诊断', '复制诊断信息', '测速', zip_name):
    assert words in text, 'lacks ' + words
PY
for f in LGPL-3.txt GPL-3.txt Apache-2.0.txt mingw-w64-runtime.txt gcc-runtime.txt; do
  [ -s "$work/LICENSES/$f" ] || fail "LICENSES/$f missing"
done
[ -n "$(find "$work/LICENSES/Qt" -type f 2>/dev/null)" ] || fail "Qt's licence notices missing"
[ "$(find "$work" -iname '*.dll' | wc -l)" -eq 0 ] || fail "DLLs beside the program"

headers=$("$objdump" -p "$exe")
grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a 64-bit Windows program"
grep -Eq '^Subsystem[[:space:]]+0+2[[:space:]]' <<<"$headers" || fail "not a GUI-subsystem program"

imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$headers" | awk '{print $3}' | sort -u)
[ -n "$imports" ] || fail "no import table"
echo "imports: $(tr '\n' ' ' <<<"$imports")"
bad=$(grep -Ei 'qt|libstdc|libgcc|winpthread|mingw' <<<"$imports" || true)
[ -z "$bad" ] || fail "imports a runtime or toolkit DLL: $bad"
# Every import must be a DLL that Windows provides (as Wine, which mirrors it, does).
for dll in $imports; do
  lower=${dll,,}
  case $lower in api-ms-win-*|ext-ms-*) continue ;; esac
  [ -e "$wine_dlls/$lower" ] || fail "$dll is not a Windows system DLL"
done

# Icon and version resources.
"$objdump" -p "$exe" >"$work/headers.txt"
grep -q 'Resource Directory' "$work/headers.txt" || fail "no resource directory"
grep -q 'Entry: ID: 0x00000e,' "$work/headers.txt" || fail "no icon (group icon resource)"
grep -q 'Entry: ID: 0x000010,' "$work/headers.txt" || fail "no version resource"
# The application manifest: type 24, with its declarations.
grep -q 'Entry: ID: 0x000018,' "$work/headers.txt" || fail "no application manifest"
for text in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' '>PerMonitorV2<' \
            'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'; do
  grep -aqF "$text" "$exe" || fail "application manifest lacks $text"
done
strings=$(x86_64-w64-mingw32-strings -el "$exe")
for text in VS_VERSION_INFO FileVersion 0.1.2; do
  grep -qx "$text" <<<"$strings" || fail "version resource lacks $text"
done
echo "ok: $(stat -c %s "$exe") bytes"
