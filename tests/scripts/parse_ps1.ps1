# Parses each script with PowerShell's own parser and prints every syntax error.
#   pwsh -NoProfile -File parse_ps1.ps1 script.ps1...
# Exit 0 when all parse cleanly, 1 when any has an error, 2 when a file cannot be read.
$failed = $false
foreach ($path in $args) {
    if (-not (Test-Path -LiteralPath $path -PathType Leaf)) {
        [Console]::Error.WriteLine("${path}: cannot read")
        exit 2
    }
    $tokens = $null
    $errors = $null
    [void][System.Management.Automation.Language.Parser]::ParseFile((Resolve-Path -LiteralPath $path).Path, [ref]$tokens, [ref]$errors)
    foreach ($e in $errors) {
        $failed = $true
        Write-Output ("${path}: line $($e.Extent.StartLineNumber), column $($e.Extent.StartColumnNumber): $($e.Message)")
    }
}
if ($failed) { exit 1 }
exit 0
