#!/usr/bin/env bash
# Checks the two bundled PowerShell scripts: grammar, bytes and required texts.
# First proves on small broken samples that each check does fail.
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cd "$here" || exit 1

if [ ! -d node_modules ] || [ ! -f node_modules/.package-lock.json ] \
    || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    # The grammar comes as WebAssembly; no native build step is needed.
    npm ci --no-audit --no-fund --ignore-scripts || exit 1
fi

scripts=("$repo/scripts/install-node.ps1" "$repo/scripts/uninstall-quorvane.ps1")
check=(node "$here/check_ps1.js")
# With a real PowerShell at hand (QV_PWSH), its own parser checks the grammar instead of the
# tree-sitter grammar: one way of parsing per machine.
parse=("${check[@]}" --parse)
parser="tree-sitter grammar"
if [ -n "${QV_PWSH:-}" ]; then
    parse=("$QV_PWSH" -NoProfile -NonInteractive -File "$here/parse_ps1.ps1")
    parser="PowerShell parser"
fi
echo "grammar: $parser"
passed=0
failed=0

expect() { # expect pass|fail NAME [--parse] ARGS...
    local want="$1" name="$2"
    shift 2
    local cmd=("${check[@]}")
    if [ "$1" = --parse ]; then
        cmd=("${parse[@]}")
        shift
    fi
    local out rc
    out="$("${cmd[@]}" "$@" 2>&1)"
    rc=$?
    if { [ "$want" = pass ] && [ $rc -eq 0 ]; } || { [ "$want" = fail ] && [ $rc -eq 1 ]; }; then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name (expected $want, exit $rc)"
        printf '%s\n' "$out" | sed 's/^/     /'
    fi
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Samples: name | content (printf format) | check | expected outcome
printf 'Write-Host "ok" -ForegroundColor Green\r\n' >"$tmp/good.ps1"
printf '\xef\xbb\xbfWrite-Host "x"\r\n' >"$tmp/bom.ps1"
printf 'Write-Host "x"\nWrite-Host "y"\r\n' >"$tmp/lf.ps1"
printf 'Write-Host "x"\rWrite-Host "y"\r\n' >"$tmp/cr.ps1"
printf 'Write-Host "x"' >"$tmp/noeol.ps1"
printf 'Write-Host "\xe4\xb8"\r\n' >"$tmp/badutf8.ps1"
printf 'function F {\r\n    if ($x) {\r\n        1\r\n}\r\n' >"$tmp/brace.ps1"
printf 'Write-Host "unterminated\r\n' >"$tmp/quote.ps1"
printf '$a = $b ?? 1\r\n' >"$tmp/coalesce.ps1"

expect pass "sample: clean file passes grammar" --parse "$tmp/good.ps1"
expect pass "sample: clean file passes bytes" --bytes "$tmp/good.ps1"
expect fail "sample: byte-order mark" --bytes "$tmp/bom.ps1"
expect fail "sample: LF without CR" --bytes "$tmp/lf.ps1"
expect fail "sample: lone CR" --bytes "$tmp/cr.ps1"
expect fail "sample: last line without CR LF" --bytes "$tmp/noeol.ps1"
expect fail "sample: invalid UTF-8" --bytes "$tmp/badutf8.ps1"
expect fail "sample: unclosed brace" --parse "$tmp/brace.ps1"
expect fail "sample: unterminated string" --parse "$tmp/quote.ps1"
if [ -n "${QV_PWSH:-}" ]; then
    expect pass "sample: ?? operator is PowerShell 7 syntax" --parse "$tmp/coalesce.ps1"
else
    expect fail "sample: ?? operator is not accepted by the grammar" --parse "$tmp/coalesce.ps1"
fi

# Texts: a required line removed, and one written in the wrong colour.
mkdir -p "$tmp/missing" "$tmp/colour"
grep -v 'winget 未安装，跳过' "$repo/scripts/uninstall-quorvane.ps1" >"$tmp/missing/uninstall-quorvane.ps1"
sed 's/\(安装失败，请检查网络连接.*-ForegroundColor \)Red/\1Yellow/' "$repo/scripts/install-node.ps1" \
    >"$tmp/colour/install-node.ps1"
expect fail "sample: required text missing" --texts "$here/required_texts.json" "$tmp/missing/uninstall-quorvane.ps1"
expect fail "sample: required text in the wrong colour" --texts "$here/required_texts.json" "$tmp/colour/install-node.ps1"

# The real scripts.
for s in "${scripts[@]}"; do
    n="$(basename "$s")"
    expect pass "$n: PowerShell grammar" --parse "$s"
    expect pass "$n: UTF-8 without BOM, CR LF line ends" --bytes "$s"
    expect pass "$n: required texts and colours" --texts "$here/required_texts.json" "$s"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
