# The one-click installer's PowerShell command, exactly as the program builds it, run by a real
# PowerShell against a loopback server that holds the script.
BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestHelpers.psm1') -Force
    $script:Pwsh = Get-TestPwsh
    $script:Server = New-LoopbackServer
    $script:ScriptPath = '/quorvane/quorvane-one-liner-v1.10.ps1'
    $helper = Join-Path $env:QV_HELPER_DIR 'install_command'

    function Get-Sha256([byte[]]$bytes) {
        -join ([Security.Cryptography.SHA256]::HashData($bytes) | ForEach-Object { $_.ToString('x2') })
    }

    # Serves `Text` as the installer script (UTF-8, CR LF) and runs the command against it with a
    # private temporary folder. `Digest` defaults to the served bytes' own.
    function Invoke-InstallCommand {
        param([string]$Text, [string]$Digest, [string]$Url)
        $bytes = [Text.UTF8Encoding]::new($false).GetBytes(($Text -replace "`r?`n", "`r`n"))
        Set-LoopbackRoute -Server $script:Server -Path $script:ScriptPath -Body $bytes
        if (-not $Digest) { $Digest = Get-Sha256 $bytes }
        if (-not $Url) { $Url = $script:Server.Url + $script:ScriptPath }
        $command = (& $helper $Url $Digest | Out-String).TrimEnd("`n")
        $tmp = Join-Path $TestDrive ('tmp-' + [guid]::NewGuid().ToString('N'))
        New-Item -ItemType Directory -Path $tmp | Out-Null
        $result = Invoke-Captured -FilePath $script:Pwsh `
            -ArgumentList @('-NoProfile', '-ExecutionPolicy', 'Bypass', '-Command', $command) `
            -Environment @{ TMPDIR = $tmp; TEMP = $tmp; TMP = $tmp } -WorkingDirectory $tmp
        $result | Add-Member -NotePropertyName TempLeft -NotePropertyValue @(Get-ChildItem -LiteralPath $tmp -Force -Recurse |
                ForEach-Object Name)
        $result | Add-Member -NotePropertyName Marker -NotePropertyValue (Test-Path (Join-Path $tmp 'ran.txt'))
        $result
    }
}

AfterAll {
    $script:Server.Dispose()
}

Describe 'the installer command with a matching digest' {
    It 'runs the script at the top level and passes on its lines and exit status' {
        $r = Invoke-InstallCommand -Text @'
Write-Output 'first line'
Write-Host '中文输出：安装 Quorvane'
Write-Error 'something went wrong'
Write-Output 'after the error'
$topLevel = 'yes'
Write-Output "global: $global:topLevel"
Set-Content -LiteralPath (Join-Path (Get-Location) 'ran.txt') -Value 'x'
exit 3
'@
        $r.ExitCode | Should -Be 3
        $r.StdOut | Should -Be @('first line', '中文输出：安装 Quorvane', 'after the error', 'global: yes')
        ($r.StdErr -join "`n") | Should -Match 'something went wrong'
        $r.Marker | Should -BeTrue
        $r.TempLeft | Should -Be @('ran.txt')
    }

    It 'ends with status <Want> when the script <Case>' -ForEach @(
        @{ Case = 'ends normally'; Text = "Write-Output done"; Want = 0; Out = @('done') }
        @{ Case = 'calls exit 0'; Text = "Write-Output done`nexit 0`nWrite-Output never"; Want = 0; Out = @('done') }
        @{ Case = 'throws'; Text = "Write-Output done`nthrow 'broken'`nWrite-Output never"; Want = 1; Out = @('done') }
        # A failed probe of a program along the way is not the script's result.
        @{ Case = 'ends normally after a program failed'; Text = "sh -c 'exit 5'`nWrite-Output done"; Want = 0; Out = @('done') }
        @{ Case = 'calls exit 7 after a program failed'; Text = "sh -c 'exit 5'`nWrite-Output done`nexit 7"; Want = 7; Out = @('done') }
        @{ Case = 'calls exit 0 after a program failed'; Text = "sh -c 'exit 5'`nWrite-Output done`nexit 0"; Want = 0; Out = @('done') }
    ) {
        $r = Invoke-InstallCommand -Text $Text
        $r.ExitCode | Should -Be $Want
        $r.StdOut | Should -Be $Out
        $r.TempLeft | Should -BeNullOrEmpty
    }

    It 'accepts the expected digest in <Case>' -ForEach @(
        @{ Case = 'upper case'; Upper = $true }
        @{ Case = 'lower case'; Upper = $false }
    ) {
        $text = "Write-Output matched`nexit 0"
        $bytes = [Text.UTF8Encoding]::new($false).GetBytes(($text -replace "`n", "`r`n"))
        $digest = Get-Sha256 $bytes
        if ($Upper) { $digest = $digest.ToUpperInvariant() }
        $r = Invoke-InstallCommand -Text $text -Digest $digest
        $r.ExitCode | Should -Be 0
        $r.StdOut | Should -Be @('matched')
    }
}

Describe 'the installer command refusing to run' {
    It 'does not run a script whose digest differs' {
        $r = Invoke-InstallCommand -Text "Set-Content -LiteralPath ran.txt -Value x`nWrite-Output ran" -Digest ('0' * 64)
        $r.ExitCode | Should -Not -Be 0
        $r.Marker | Should -BeFalse
        $r.StdOut | Should -Not -Contain 'ran'
        $r.StdErr | Should -HaveCount 1
        $r.StdErr[0] | Should -BeLike "安装脚本校验失败: SHA-256 为 *，应为 $('0' * 64)"
        $r.TempLeft | Should -BeNullOrEmpty
    }

    It 'ends non-zero with one error line when the download fails: <Case>' -ForEach @(
        @{ Case = 'not found'; Path = '/missing.ps1' }
        @{ Case = 'connection refused'; Refused = $true }
    ) {
        $url = $script:Server.Url + $Path
        if ($Refused) { $url = "http://127.0.0.1:$(Get-RefusedPort)/quorvane/quorvane-one-liner-v1.10.ps1" }
        $r = Invoke-InstallCommand -Text 'Write-Output ran' -Url $url
        $r.ExitCode | Should -Not -Be 0
        $r.StdOut | Should -BeNullOrEmpty
        $r.StdErr | Should -HaveCount 1
        $r.StdErr[0] | Should -BeLike '下载安装脚本失败: *'
        $r.TempLeft | Should -BeNullOrEmpty
    }
}
