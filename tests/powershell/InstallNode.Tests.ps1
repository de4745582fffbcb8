# The portable Node.js installer, dot-sourced into this PowerShell and run against loopback
# mirrors with real zip archives. Commands it starts (node, tar) are small shell scripts on a
# private search path; the user-level Path goes through Get-UserPath / Set-UserPath, mocked here.
BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestHelpers.psm1') -Force
    Add-Type -AssemblyName System.IO.Compression
    $script:InstallScript = Join-Path (Get-RepoRoot) 'scripts/install-node.ps1'
    # Should the main sequence ever run here, it must not reach the real mirror.
    function Invoke-RestMethod { throw 'the main sequence ran while dot-sourced' }
    function Invoke-WebRequest { throw 'the main sequence ran while dot-sourced' }
    . $script:InstallScript
    Remove-Item -Path Function:Invoke-RestMethod, Function:Invoke-WebRequest
    # The functions run under the main sequence's error action.
    $ErrorActionPreference = 'Stop'

    function Get-Sha256([byte[]]$Bytes) {
        [Convert]::ToHexString([Security.Cryptography.SHA256]::HashData($Bytes)).ToLowerInvariant()
    }

    # A release archive as the mirror has it: one top folder holding node.exe and the rest.
    function New-NodeZip {
        param([string]$Top = 'node-v24.2.0-win-x64')
        $entries = [ordered]@{}
        if ($Top) {
            $entries["$Top/node.exe"] = 'node.exe of v24.2.0'
            $entries["$Top/node_modules/npm/package.json"] = '{"name":"npm"}'
        } else {
            $entries['README.md'] = 'no node here'
        }
        $memory = [IO.MemoryStream]::new()
        $zip = [IO.Compression.ZipArchive]::new($memory, [IO.Compression.ZipArchiveMode]::Create, $true)
        foreach ($name in $entries.Keys) {
            $writer = [IO.StreamWriter]::new($zip.CreateEntry($name).Open())
            $writer.Write($entries[$name])
            $writer.Dispose()
        }
        $zip.Dispose()
        , $memory.ToArray()
    }

    # A command on the search path that is a shell script with this body.
    function New-FakeCommand {
        param([string]$Folder, [string]$Name, [string]$Body)
        New-Item -ItemType Directory -Path $Folder -Force | Out-Null
        $path = Join-Path $Folder $Name
        [IO.File]::WriteAllText($path, "#!/bin/sh`n$Body`n")
        [IO.File]::SetUnixFileMode($path, [IO.UnixFileMode]'UserRead, UserWrite, UserExecute')
    }

    # Runs the block; its pipeline output and its Write-Host lines (text and colour) apart.
    function Invoke-HostCaptured {
        param([Parameter(Mandatory)][scriptblock]$Command)
        $all = @(& $Command 6>&1)
        [pscustomobject]@{
            Output = @($all | Where-Object { $_ -isnot [Management.Automation.InformationRecord] })
            Lines  = @($all | Where-Object { $_ -is [Management.Automation.InformationRecord] } |
                    ForEach-Object { [pscustomobject]@{ Text = $_.MessageData.Message; Color = $_.MessageData.ForegroundColor } })
        }
    }

    # Everything left in the temporary folder, as names relative to it.
    function Get-TempLeft {
        @(Get-ChildItem -LiteralPath $env:TEMP -Force -Recurse | ForEach-Object Name)
    }

    # Serves a release under `Prefix` on the loopback mirror: index, archive and (unless $null)
    # checksum list.
    function Publish-Release {
        param(
            [QvLoopbackServer]$Server,
            [string]$Prefix,
            [byte[]]$Zip,
            $Sums,
            [string]$SumsType = 'text/plain'
        )
        Set-LoopbackRoute -Server $Server -Path "$Prefix/mirrors/node/index.json" -ContentType 'application/json' `
            -Body '[{"version":"v25.0.0"},{"version":"v24.2.0"},{"version":"v24.1.0"},{"version":"v22.19.0"}]'
        Set-LoopbackRoute -Server $Server -Path "$Prefix/mirrors/node/v24.2.0/node-v24.2.0-win-x64.zip" -Body $Zip
        if ($null -ne $Sums) {
            Set-LoopbackRoute -Server $Server -Path "$Prefix/mirrors/node/v24.2.0/SHASUMS256.txt" -Body $Sums -ContentType $SumsType
        }
    }
}

Describe 'install-node.ps1' {
    BeforeEach {
        # Names differ only in case on Linux ("Path" is the one the script writes), so a
        # case-sensitive dictionary.
        $savedEnv = [Collections.Generic.Dictionary[string, string]]::new()
        foreach ($name in 'PATH', 'Path', 'TEMP', 'LOCALAPPDATA', 'PROCESSOR_ARCHITECTURE', 'PROCESSOR_ARCHITEW6432') {
            $savedEnv[$name] = [Environment]::GetEnvironmentVariable($name)
        }
        $savedNativePreference = $PSNativeCommandUseErrorActionPreference

        $work = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $bin = Join-Path $work 'bin'
        $env:TEMP = Join-Path $work 'temp'
        $env:LOCALAPPDATA = Join-Path $work 'local'
        New-Item -ItemType Directory -Path $bin, $env:TEMP, $env:LOCALAPPDATA -Force | Out-Null
        $env:PROCESSOR_ARCHITECTURE = 'AMD64'
        [Environment]::SetEnvironmentVariable('PROCESSOR_ARCHITEW6432', $null)
        [Environment]::SetEnvironmentVariable('Path', 'C:\Windows\system32')
    }

    AfterEach {
        foreach ($name in $savedEnv.Keys) {
            [Environment]::SetEnvironmentVariable($name, $savedEnv[$name])
        }
        $PSNativeCommandUseErrorActionPreference = $savedNativePreference
    }

    Describe 'Check-Node' {
        It 'answers <Want> for node printing <Case>' -ForEach @(
            @{ Case = 'v22.18.9'; Body = 'echo v22.18.9'; Want = $false; Text = '[!] Node.js v22.18.9 已安装，但版本过低'; Color = 'Yellow' }
            @{ Case = 'v22.19.0'; Body = 'echo v22.19.0'; Want = $true; Text = '[OK] Node.js v22.19.0 已安装并符合要求'; Color = 'Green' }
            @{ Case = 'v23.0.0'; Body = 'echo v23.0.0'; Want = $true; Text = '[OK] Node.js v23.0.0 已安装并符合要求'; Color = 'Green' }
            @{ Case = 'v24.1.0'; Body = 'echo v24.1.0'; Want = $true; Text = '[OK] Node.js v24.1.0 已安装并符合要求'; Color = 'Green' }
            # Numbers, not text: "9" sorts after "2", "100" before "19".
            @{ Case = 'v9.99.0'; Body = 'echo v9.99.0'; Want = $false; Text = '[!] Node.js v9.99.0 已安装，但版本过低'; Color = 'Yellow' }
            @{ Case = 'v22.100.0'; Body = 'echo v22.100.0'; Want = $true; Text = '[OK] Node.js v22.100.0 已安装并符合要求'; Color = 'Green' }
            @{ Case = 'v100.0.0'; Body = 'echo v100.0.0'; Want = $true; Text = '[OK] Node.js v100.0.0 已安装并符合要求'; Color = 'Green' }
            @{ Case = 'v22.19 (no second dot)'; Body = 'echo v22.19'; Want = $false; Text = '[!] Node.js v22.19 已安装，但版本过低'; Color = 'Yellow' }
            @{ Case = 'garbage'; Body = 'echo garbage'; Want = $false; Text = '[!] Node.js garbage 已安装，但版本过低'; Color = 'Yellow' }
            @{ Case = 'a version ending in CR LF'; Body = 'printf "v24.1.0\r\n"'; Want = $true; Text = '[OK] Node.js v24.1.0 已安装并符合要求'; Color = 'Green' }
            @{ Case = 'a warning on stderr first'; Body = "echo '(node:1) Warning: something' >&2`necho v24.1.0"; Want = $true; Text = '[OK] Node.js v24.1.0 已安装并符合要求'; Color = 'Green' }
            @{ Case = 'only an error, exit 127'; Body = "echo 'node: cannot open shared object file' >&2`nexit 127"; Want = $false; Text = '[!] 未检测到 Node.js'; Color = 'Yellow' }
        ) {
            New-FakeCommand -Folder $bin -Name node -Body $Body
            $env:PATH = $bin

            $r = Invoke-HostCaptured { Check-Node }

            $r.Output | Should -Be @($Want)
            $r.Lines.Text | Should -Be @($Text)
            $r.Lines.Color | Should -Be @($Color)
        }

        It 'says no Node.js is found when there is no node command' {
            $env:PATH = $bin

            $r = Invoke-HostCaptured { Check-Node }

            $r.Output | Should -Be @($false)
            $r.Lines.Text | Should -Be @('[!] 未检测到 Node.js')
            $r.Lines.Color | Should -Be @('Yellow')
        }
    }

    Describe 'Get-WindowsNodeArchitecture' {
        It 'is <Want> for PROCESSOR_ARCHITEW6432=<W6432> PROCESSOR_ARCHITECTURE=<Arch>' -ForEach @(
            @{ W6432 = $null; Arch = 'AMD64'; Want = 'x64' }
            @{ W6432 = $null; Arch = 'ARM64'; Want = 'arm64' }
            @{ W6432 = $null; Arch = 'arm64'; Want = 'arm64' }
            # An emulated x64 or x86 process on an ARM64 machine.
            @{ W6432 = 'ARM64'; Arch = 'AMD64'; Want = 'arm64' }
            @{ W6432 = 'ARM64'; Arch = 'x86'; Want = 'arm64' }
            @{ W6432 = 'AMD64'; Arch = 'x86'; Want = 'x64' }
            @{ W6432 = $null; Arch = 'x86'; Want = 'x64' }
            @{ W6432 = $null; Arch = $null; Want = 'x64' }
        ) {
            [Environment]::SetEnvironmentVariable('PROCESSOR_ARCHITEW6432', $W6432)
            [Environment]::SetEnvironmentVariable('PROCESSOR_ARCHITECTURE', $Arch)

            Get-WindowsNodeArchitecture | Should -Be $Want
        }
    }

    Describe 'Get-PortableNodeRoot' {
        # Join-Path turns the script's backslashes into "/" on Linux; Combine gives the same
        # separators as the platform on either.
        It 'lies under LOCALAPPDATA' {
            Get-PortableNodeRoot | Should -Be ([IO.Path]::Combine($env:LOCALAPPDATA, 'Quorvane', 'deps', 'portable-node'))
        }

        It 'lies under the system local application data folder without LOCALAPPDATA' {
            [Environment]::SetEnvironmentVariable('LOCALAPPDATA', $null)
            $system = [Environment]::GetFolderPath('LocalApplicationData')
            $system | Should -Not -BeNullOrEmpty

            $root = Get-PortableNodeRoot

            $root | Should -Be ([IO.Path]::Combine($system, 'Quorvane', 'deps', 'portable-node'))
            [IO.Path]::IsPathRooted($root) | Should -BeTrue
        }
    }

    Describe 'Add-ToProcessPath' {
        It 'puts the folder in front of the process Path' {
            Add-ToProcessPath 'C:\Node'

            $env:Path | Should -Be 'C:\Node;C:\Windows\system32'
        }

        It 'leaves the process Path alone for an empty folder' {
            Add-ToProcessPath ''

            $env:Path | Should -Be 'C:\Windows\system32'
        }
    }

    Describe 'Add-ToUserPath' {
        BeforeEach {
            Mock Set-UserPath {}
        }

        It 'refuses an empty folder and changes no Path' {
            Mock Get-UserPath { 'C:\Tools' }

            Add-ToUserPath '' | Should -BeFalse

            Should -Invoke Set-UserPath -Times 0 -Exactly
            $env:Path | Should -Be 'C:\Windows\system32'
        }

        It 'stores <Stored> when the user Path is <Case>' -ForEach @(
            @{ Case = 'one other folder'; Old = 'C:\Tools'; Stored = 'C:\Tools;C:\Node' }
            @{ Case = 'empty'; Old = ''; Stored = ';C:\Node' }
            @{ Case = 'not set'; Old = $null; Stored = ';C:\Node' }
            # A longer folder that starts with this one is another folder.
            @{ Case = 'a subfolder of it'; Old = 'C:\Tools;C:\Node\bin'; Stored = 'C:\Tools;C:\Node\bin;C:\Node' }
        ) {
            Mock Get-UserPath { $Old }

            Add-ToUserPath 'C:\Node' | Should -BeTrue

            Should -Invoke Set-UserPath -Times 1 -Exactly
            Should -Invoke Set-UserPath -Times 1 -Exactly -ParameterFilter { $Value -ceq $Stored }
            $env:Path | Should -Be 'C:\Node;C:\Windows\system32'
        }

        It 'stores nothing when the user Path already holds the folder <Case>' -ForEach @(
            @{ Case = 'in other letter case, last'; Old = 'C:\Tools;c:\NODE' }
            @{ Case = 'first'; Old = 'C:\Node;C:\Tools' }
            @{ Case = 'between empty entries'; Old = ';;C:\Node;' }
        ) {
            Mock Get-UserPath { $Old }

            Add-ToUserPath 'C:\Node' | Should -BeFalse

            Should -Invoke Set-UserPath -Times 0 -Exactly
            $env:Path | Should -Be 'C:\Node;C:\Windows\system32'
        }
    }

    Describe 'Resolve-PortableNodeDownload' {
        BeforeAll {
            $script:Server = New-LoopbackServer
        }
        AfterAll {
            $script:Server.Dispose()
        }
        BeforeEach {
            # Each test gets its own mirror folder on the one server.
            $prefix = '/' + [guid]::NewGuid().ToString('N')
            $IndexUrl = $Server.Url + $prefix + '/mirrors/node/index.json'
            $BaseUrl = $Server.Url + $prefix + '/mirrors/node'
        }

        It 'picks the first v24 release of an index served as <Type>' -ForEach @(
            @{ Type = 'application/json' }
            @{ Type = 'text/plain' }
            @{ Type = 'application/octet-stream' }
        ) {
            Set-LoopbackRoute -Server $Server -Path "$prefix/mirrors/node/index.json" -ContentType $Type `
                -Body '[{"version":"v25.0.0"},{"version":"v24.2.0"},{"version":"v24.1.0"},{"version":"v22.19.0"}]'

            $r = Invoke-HostCaptured { Resolve-PortableNodeDownload }

            $r.Output.Count | Should -Be 1
            $r.Output[0].Version | Should -Be 'v24.2.0'
            $r.Output[0].Name | Should -Be 'node-v24.2.0-win-x64.zip'
            $r.Output[0].Url | Should -Be "$($Server.Url)$prefix/mirrors/node/v24.2.0/node-v24.2.0-win-x64.zip"
            $r.Lines.Text | Should -Be @('正在从 npmmirror 获取最新 Node.js 版本...')
            $r.Lines.Color | Should -Be @('Gray')
            $Server.Requests | Should -Contain "$prefix/mirrors/node/index.json"
        }

        It 'picks <Want> from <Case>' -ForEach @(
            @{ Case = 'a one-release index'; Index = '[{"version":"v24.0.1"}]'; Want = 'v24.0.1' }
            # "v240." is not "v24.".
            @{ Case = 'an index with v240 first'; Index = '[{"version":"v240.1.0"},{"version":"v24.9.1"}]'; Want = 'v24.9.1' }
            @{ Case = 'releases with more fields'; Index = '[{"version":"v25.1.0","lts":false},{"version":"v24.3.0","lts":"Krypton","files":["win-x64-zip"]}]'; Want = 'v24.3.0' }
        ) {
            Set-LoopbackRoute -Server $Server -Path "$prefix/mirrors/node/index.json" -Body $Index -ContentType 'application/json'

            $r = Invoke-HostCaptured { Resolve-PortableNodeDownload }

            $r.Output[0].Version | Should -Be $Want
            $r.Output[0].Name | Should -Be "node-$Want-win-x64.zip"
        }

        It 'names the arm64 archive on an ARM64 machine' {
            $env:PROCESSOR_ARCHITECTURE = 'ARM64'
            Set-LoopbackRoute -Server $Server -Path "$prefix/mirrors/node/index.json" -ContentType 'application/json' `
                -Body '[{"version":"v25.0.0"},{"version":"v24.2.0"}]'

            $r = Invoke-HostCaptured { Resolve-PortableNodeDownload }

            $r.Output[0].Name | Should -Be 'node-v24.2.0-win-arm64.zip'
            $r.Output[0].Url | Should -Be "$($Server.Url)$prefix/mirrors/node/v24.2.0/node-v24.2.0-win-arm64.zip"
        }

        It 'fails with the version error when <Case>' -ForEach @(
            @{ Case = 'no release is v24'; Index = '[{"version":"v25.0.0"},{"version":"v23.11.1"},{"version":"v22.19.0"}]' }
            @{ Case = 'the index is empty'; Index = '[]' }
        ) {
            Set-LoopbackRoute -Server $Server -Path "$prefix/mirrors/node/index.json" -Body $Index -ContentType 'application/json'

            { Resolve-PortableNodeDownload 6>$null } | Should -Throw '无法获取 Node.js 版本信息'
        }
    }

    Describe 'Expand-PortableNodeArchive' {
        BeforeEach {
            $zipPath = Join-Path $env:TEMP 'node-v24.2.0-win-x64.zip'
            [IO.File]::WriteAllBytes($zipPath, (New-NodeZip))
            $dest = Join-Path $work 'dest'
            $tarLog = Join-Path $work 'tar-args'
        }

        It 'unpacks with the ZIP library when there is no tar' {
            $env:PATH = $bin

            Expand-PortableNodeArchive -ZipPath $zipPath -DestinationPath $dest

            Get-Content -LiteralPath (Join-Path $dest 'node.exe') | Should -Be 'node.exe of v24.2.0'
            Get-Content -LiteralPath (Join-Path $dest 'node_modules/npm/package.json') | Should -Be '{"name":"npm"}'
            Get-TempLeft | Should -Be @('node-v24.2.0-win-x64.zip')
        }

        It 'leaves it to tar when tar succeeds' {
            # This tar writes node.exe itself: the archive is never read, so a second unpacking
            # would show as the ZIP library's content.
            New-FakeCommand -Folder $bin -Name tar -Body @"
printf '%s\n' "`$@" > '$tarLog'
while [ `$# -gt 0 ]; do [ "`$1" = -C ] && dest="`$2"; shift; done
echo 'from tar' > "`$dest/node.exe"
"@
            $env:PATH = $bin

            Expand-PortableNodeArchive -ZipPath $zipPath -DestinationPath $dest

            Get-Content -LiteralPath $tarLog | Should -Be @('-xf', $zipPath, '-C', $dest, '--strip-components=1')
            Get-Content -LiteralPath (Join-Path $dest 'node.exe') | Should -Be 'from tar'
            Test-Path -LiteralPath (Join-Path $dest 'node_modules') | Should -BeFalse
            Get-TempLeft | Should -Be @('node-v24.2.0-win-x64.zip')
        }

        # GNU tar cannot read a zip and ends with status 2; a failing program must not end the
        # script even where failing programs raise errors.
        It 'falls back to the ZIP library when <Case>' -ForEach @(
            @{ Case = 'tar fails'; NativeErrors = $false; Partial = $false }
            @{ Case = 'tar fails and failing programs raise errors'; NativeErrors = $true; Partial = $false }
            @{ Case = 'tar fails after unpacking a part'; NativeErrors = $false; Partial = $true }
        ) {
            $body = "printf '%s\n' `"`$@`" > '$tarLog'`n"
            if ($Partial) {
                $body += "mkdir -p '$dest/node_modules/npm' && echo partial > '$dest/node_modules/npm/half.js'`n"
            }
            New-FakeCommand -Folder $bin -Name tar -Body ($body + "echo 'tar: This does not look like a tar archive' >&2`nexit 2")
            $env:PATH = $bin
            $PSNativeCommandUseErrorActionPreference = $NativeErrors

            Expand-PortableNodeArchive -ZipPath $zipPath -DestinationPath $dest 2>$null

            Test-Path -LiteralPath $tarLog | Should -BeTrue
            Get-Content -LiteralPath (Join-Path $dest 'node.exe') | Should -Be 'node.exe of v24.2.0'
            Get-Content -LiteralPath (Join-Path $dest 'node_modules/npm/package.json') | Should -Be '{"name":"npm"}'
            Test-Path -LiteralPath (Join-Path $dest 'node_modules/node_modules') | Should -BeFalse
            Get-TempLeft | Should -Be @('node-v24.2.0-win-x64.zip')
        }

        It 'unpacks with the tar of this system' {
            # Windows' tar reads zip archives; GNU tar does not and the ZIP library takes over.
            $system = Get-Command tar -CommandType Application -ErrorAction SilentlyContinue
            if (-not $system) { Set-ItResult -Skipped -Because 'this system has no tar' }

            Expand-PortableNodeArchive -ZipPath $zipPath -DestinationPath $dest 2>$null

            Get-Content -LiteralPath (Join-Path $dest 'node.exe') | Should -Be 'node.exe of v24.2.0'
            Get-TempLeft | Should -Be @('node-v24.2.0-win-x64.zip')
        }

        It 'copies nothing from an archive without node.exe' {
            [IO.File]::WriteAllBytes($zipPath, (New-NodeZip -Top ''))
            $env:PATH = $bin

            Expand-PortableNodeArchive -ZipPath $zipPath -DestinationPath $dest

            Test-Path -LiteralPath (Join-Path $dest 'node.exe') | Should -BeFalse
            Test-Path -LiteralPath (Join-Path $dest 'README.md') | Should -BeFalse
            Get-TempLeft | Should -Be @('node-v24.2.0-win-x64.zip')
        }

        It 'removes its scratch folder when the archive is corrupt' {
            [IO.File]::WriteAllBytes($zipPath, [Text.Encoding]::ASCII.GetBytes('PK this is not a zip'))
            $env:PATH = $bin

            { Expand-PortableNodeArchive -ZipPath $zipPath -DestinationPath $dest } | Should -Throw

            Get-TempLeft | Should -Be @('node-v24.2.0-win-x64.zip')
        }
    }

    Describe 'Install-PortableNode' {
        BeforeAll {
            $script:Server = New-LoopbackServer
        }
        AfterAll {
            $script:Server.Dispose()
        }
        BeforeEach {
            $prefix = '/' + [guid]::NewGuid().ToString('N')
            $IndexUrl = $Server.Url + $prefix + '/mirrors/node/index.json'
            $BaseUrl = $Server.Url + $prefix + '/mirrors/node'
            $root = [IO.Path]::Combine($env:LOCALAPPDATA, 'Quorvane', 'deps', 'portable-node')
            $zip = New-NodeZip
            $digest = Get-Sha256 $zip
            $otherLines = ('0' * 64) + "  node-v24.2.0-win-arm64.zip`n" + ('1' * 64) + "  node-v24.2.0-x64.msi`n"
            # No tar on the search path: the ZIP library unpacks, as wherever tar cannot.
            $env:PATH = $bin
            Mock Get-UserPath { 'C:\Tools' }
            Mock Set-UserPath {}
        }

        It 'installs from a checksum list with <Case>' -ForEach @(
            @{ Case = 'a lower-case digest'; Upper = $false; SumsType = 'text/plain'; Eol = "`n" }
            @{ Case = 'an upper-case digest'; Upper = $true; SumsType = 'text/plain'; Eol = "`n" }
            @{ Case = 'the list served as bytes'; Upper = $false; SumsType = 'application/octet-stream'; Eol = "`n" }
            @{ Case = 'CR LF line ends'; Upper = $false; SumsType = 'text/plain'; Eol = "`r`n" }
        ) {
            $d = if ($Upper) { $digest.ToUpperInvariant() } else { $digest }
            $sums = ($otherLines + "$d  node-v24.2.0-win-x64.zip`n") -replace "`n", $Eol
            Publish-Release -Server $Server -Prefix $prefix -Zip $zip -Sums $sums -SumsType $SumsType

            $r = Invoke-HostCaptured { Install-PortableNode }

            $r.Output | Should -Be @($true)
            Get-Content -LiteralPath (Join-Path $root 'node.exe') | Should -Be 'node.exe of v24.2.0'
            Test-Path -LiteralPath (Join-Path $root 'node_modules/npm/package.json') | Should -BeTrue
            Get-TempLeft | Should -BeNullOrEmpty
            Should -Invoke Set-UserPath -Times 1 -Exactly
            Should -Invoke Set-UserPath -Times 1 -Exactly -ParameterFilter { $Value -ceq "C:\Tools;$root" }
            $env:Path | Should -BeLike "$root;*"
            $r.Lines.Text | Should -Be @('正在下载 Node.js (使用 npmmirror 镜像)...', '正在从 npmmirror 获取最新 Node.js 版本...', '[OK] Node.js v24.2.0 安装成功')
            $r.Lines.Color | Should -Be @('Yellow', 'Gray', 'Green')
            $Server.Requests | Should -Contain "$prefix/mirrors/node/v24.2.0/node-v24.2.0-win-x64.zip"
            $Server.Requests | Should -Contain "$prefix/mirrors/node/v24.2.0/SHASUMS256.txt"
        }

        It 'refuses the archive when the checksum list has <Case>' -ForEach @(
            @{ Case = 'another digest for it'; Line = ('ab' * 32) + '  node-v24.2.0-win-x64.zip' }
            @{ Case = 'no line for it'; Line = '' }
            @{ Case = 'its name in other letter case'; Line = '<digest>  NODE-v24.2.0-win-x64.zip' }
            @{ Case = 'its digest under a longer name'; Line = '<digest>  node-v24.2.0-win-x64.zip.asc' }
        ) {
            Publish-Release -Server $Server -Prefix $prefix -Zip $zip -Sums ($otherLines + $Line.Replace('<digest>', $digest) + "`n")

            $r = Invoke-HostCaptured { Install-PortableNode }

            $r.Output | Should -Be @($false)
            Test-Path -LiteralPath (Join-Path $root 'node.exe') | Should -BeFalse
            Get-TempLeft | Should -BeNullOrEmpty
            Should -Invoke Set-UserPath -Times 0 -Exactly
            $r.Lines.Text | Should -Not -Contain '[OK] Node.js v24.2.0 安装成功'
            $Server.Requests | Should -Contain "$prefix/mirrors/node/v24.2.0/node-v24.2.0-win-x64.zip"
        }

        It 'reports no success for a verified archive without node.exe' {
            $empty = New-NodeZip -Top ''
            Publish-Release -Server $Server -Prefix $prefix -Zip $empty -Sums ((Get-Sha256 $empty) + "  node-v24.2.0-win-x64.zip`n")

            $r = Invoke-HostCaptured { Install-PortableNode }

            $r.Output | Should -Be @($false)
            Test-Path -LiteralPath (Join-Path $root 'node.exe') | Should -BeFalse
            Get-TempLeft | Should -BeNullOrEmpty
            Should -Invoke Set-UserPath -Times 0 -Exactly
        }

        It 'fails and leaves nothing in TEMP when <Case>' -ForEach @(
            @{ Case = 'the checksum list is missing'; Corrupt = $false; Sums = $false }
            @{ Case = 'a corrupt archive matches its digest'; Corrupt = $true; Sums = $true }
        ) {
            $body = if ($Corrupt) { [Text.Encoding]::ASCII.GetBytes('PK this is not a zip') } else { $zip }
            $list = if ($Sums) { (Get-Sha256 $body) + "  node-v24.2.0-win-x64.zip`n" } else { $null }
            Publish-Release -Server $Server -Prefix $prefix -Zip $body -Sums $list

            { Install-PortableNode 6>$null } | Should -Throw

            Get-TempLeft | Should -BeNullOrEmpty
            Test-Path -LiteralPath (Join-Path $root 'node.exe') | Should -BeFalse
            Should -Invoke Set-UserPath -Times 0 -Exactly
        }

        It 'replaces an earlier portable copy wholly' {
            New-Item -ItemType Directory -Path (Join-Path $root 'node_modules/old') -Force | Out-Null
            Set-Content -LiteralPath (Join-Path $root 'node_modules/old/index.js') -Value 'old'
            Set-Content -LiteralPath (Join-Path $root 'stale.txt') -Value 'old'
            Publish-Release -Server $Server -Prefix $prefix -Zip $zip -Sums "$digest  node-v24.2.0-win-x64.zip`n"

            $r = Invoke-HostCaptured { Install-PortableNode }

            $r.Output | Should -Be @($true)
            Get-Content -LiteralPath (Join-Path $root 'node.exe') | Should -Be 'node.exe of v24.2.0'
            Test-Path -LiteralPath (Join-Path $root 'stale.txt') | Should -BeFalse
            Test-Path -LiteralPath (Join-Path $root 'node_modules/old') | Should -BeFalse
        }

        # On Windows the copy's node.exe is found once its folder leads the process Path; this node
        # answers only then.
        It 'keeps a working portable copy and downloads nothing' {
            New-Item -ItemType Directory -Path $root -Force | Out-Null
            Set-Content -LiteralPath (Join-Path $root 'node.exe') -Value 'kept'
            New-FakeCommand -Folder $bin -Name node -Body "case `"`$Path`" in '$root;'*) echo v24.1.0 ;; esac"

            $r = Invoke-HostCaptured { Install-PortableNode }

            $r.Output | Should -Be @($true)
            $r.Lines.Text | Should -Be @('[OK] Node.js v24.1.0 已安装并符合要求')
            Get-Content -LiteralPath (Join-Path $root 'node.exe') | Should -Be 'kept'
            @($Server.Requests | Where-Object { $_.StartsWith($prefix) }).Count | Should -Be 0
            Should -Invoke Set-UserPath -Times 0 -Exactly
            $env:Path | Should -Be "$root;C:\Windows\system32"
        }

        It 'replaces a portable copy that is too old' {
            New-Item -ItemType Directory -Path $root -Force | Out-Null
            Set-Content -LiteralPath (Join-Path $root 'node.exe') -Value 'old'
            New-FakeCommand -Folder $bin -Name node -Body 'echo v20.11.0'
            Publish-Release -Server $Server -Prefix $prefix -Zip $zip -Sums "$digest  node-v24.2.0-win-x64.zip`n"

            $r = Invoke-HostCaptured { Install-PortableNode }

            $r.Output | Should -Be @($true)
            $r.Lines.Text[0] | Should -Be '[!] Node.js v20.11.0 已安装，但版本过低'
            $r.Lines.Text[-1] | Should -Be '[OK] Node.js v24.2.0 安装成功'
            Get-Content -LiteralPath (Join-Path $root 'node.exe') | Should -Be 'node.exe of v24.2.0'
            Should -Invoke Set-UserPath -Times 1 -Exactly
        }

        It 'installs into a profile folder with brackets and a space' {
            $profileDir = Join-Path $work 'Zhang [San] 张三'
            $env:LOCALAPPDATA = Join-Path $profileDir 'AppData/Local'
            $env:TEMP = Join-Path $profileDir 'AppData/Local/Temp'
            New-Item -ItemType Directory -Path $env:TEMP -Force | Out-Null
            $root = [IO.Path]::Combine($env:LOCALAPPDATA, 'Quorvane', 'deps', 'portable-node')
            Publish-Release -Server $Server -Prefix $prefix -Zip $zip -Sums "$digest  node-v24.2.0-win-x64.zip`n"

            $r = Invoke-HostCaptured { Install-PortableNode }

            $r.Output | Should -Be @($true)
            Get-Content -LiteralPath (Join-Path $root 'node.exe') | Should -Be 'node.exe of v24.2.0'
            Get-TempLeft | Should -BeNullOrEmpty
            Should -Invoke Set-UserPath -Times 1 -Exactly -ParameterFilter { $Value -ceq "C:\Tools;$root" }
        }

        It 'unpacks with a tar that reads zip archives' {
            # Stands in for Windows' own tar: unpacks the zip, dropping the top folder, and marks
            # what it wrote. The search path holds no python, so a python of the system.
            $python = @('/usr/local/bin/python3', '/usr/bin/python3', '/bin/python3') |
                Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
            if (-not $python) { Set-ItResult -Skipped -Because 'no python3 to stand in for tar' }
            New-FakeCommand -Folder $bin -Name tar -Body (@'
while [ $# -gt 0 ]; do case "$1" in -xf) zip="$2" ;; -C) dest="$2" ;; esac; shift; done
exec '<python>' -c '
import sys, zipfile, os
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        name = info.filename.split("/", 1)[1] if "/" in info.filename else ""
        if not name or name.endswith("/"):
            continue
        path = os.path.join(sys.argv[2], name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(z.read(info) + b" (tar)")
' "$zip" "$dest"
'@).Replace('<python>', $python)
            Publish-Release -Server $Server -Prefix $prefix -Zip $zip -Sums "$digest  node-v24.2.0-win-x64.zip`n"

            $r = Invoke-HostCaptured { Install-PortableNode }

            $r.Output | Should -Be @($true)
            Get-Content -LiteralPath (Join-Path $root 'node.exe') | Should -Be 'node.exe of v24.2.0 (tar)'
            Get-TempLeft | Should -BeNullOrEmpty
        }

        # -TimeoutSec bounds only the wait for the headers; each stalled request must end too. The
        # mock sends the stalled request to a server that goes quiet after the headers and turns the
        # script's read limit down to 2 s; limits are checked as the script gave them.
        It 'gives up on a mirror that goes quiet during the <Case>' -Skip:(-not (Get-Command Invoke-WebRequest).Parameters.ContainsKey('OperationTimeoutSeconds')) -ForEach @(
            @{ Case = 'index'; Stalled = '/index.json'; Calls = 1 }
            @{ Case = 'archive'; Stalled = '/node-v24.2.0-win-x64.zip'; Calls = 2 }
            @{ Case = 'checksum list'; Stalled = '/SHASUMS256.txt'; Calls = 3 }
        ) {
            Publish-Release -Server $Server -Prefix $prefix -Zip $zip -Sums "$digest  node-v24.2.0-win-x64.zip`n"
            $stalledPath = $prefix + '/stalled' + $Stalled
            Set-LoopbackRoute -Server $Server -Path $stalledPath -Body ([byte[]]::new(16)) -Stall
            $real = @{
                'Invoke-RestMethod' = Get-Command Invoke-RestMethod -CommandType Cmdlet
                'Invoke-WebRequest' = Get-Command Invoke-WebRequest -CommandType Cmdlet
            }
            $seen = [Collections.Generic.List[object]]::new()
            $forward = {
                param([string]$Command, [hashtable]$Bound)
                $seen.Add([pscustomobject]@{ Uri = [string]$Bound.Uri; Connection = $Bound.ConnectionTimeoutSeconds; Read = $Bound.OperationTimeoutSeconds })
                $p = @{} + $Bound
                if (([string]$p.Uri).EndsWith($Stalled)) {
                    $p.Uri = $Server.Url + $stalledPath
                    if ($p.ContainsKey('OperationTimeoutSeconds')) { $p.OperationTimeoutSeconds = 2 }
                }
                & $real[$Command] @p
            }
            Mock Invoke-RestMethod { & $forward 'Invoke-RestMethod' $PesterBoundParameters }
            Mock Invoke-WebRequest { & $forward 'Invoke-WebRequest' $PesterBoundParameters }
            { Install-PortableNode 6>$null } | Should -Throw '*OperationTimeout*'

            $seen.Count | Should -Be $Calls
            foreach ($call in $seen) {
                $limit = if ($call.Uri.EndsWith('.zip')) { 120 } else { 30 }
                $call.Connection | Should -Be $limit -Because $call.Uri
                $call.Read | Should -Be $limit -Because $call.Uri
            }
            Get-TempLeft | Should -BeNullOrEmpty
            Test-Path -LiteralPath (Join-Path $root 'node.exe') | Should -BeFalse
        }
    }

    Describe 'the script file run by PowerShell' {
        BeforeAll {
            $script:Pwsh = Get-TestPwsh
        }
        BeforeEach {
            New-FakeCommand -Folder $bin -Name node -Body 'echo v24.1.0'
            $home2 = Join-Path $work 'home'
            New-Item -ItemType Directory -Path $home2 -Force | Out-Null
            $childEnv = @{
                PATH         = "${bin}:$($savedEnv['PATH'])"
                HOME         = $home2
                TEMP         = $env:TEMP
                LOCALAPPDATA = $env:LOCALAPPDATA
            }
            $quoted = "'" + $InstallScript.Replace("'", "''") + "'"
        }

        It 'only defines the functions when dot-sourced' {
            # Check-Node runs too: what node writes to stderr must not reach the window.
            New-FakeCommand -Folder $bin -Name node -Body "echo '(node:1) Warning: something' >&2`necho v24.1.0"
            $names = 'Check-Node', 'Get-WindowsNodeArchitecture', 'Get-PortableNodeRoot', 'Get-PortableNodeCommandPath',
            'Add-ToProcessPath', 'Get-UserPath', 'Set-UserPath', 'Add-ToUserPath', 'Get-WebTimeout',
            'Resolve-PortableNodeDownload', 'Expand-PortableNodeArchive', 'Install-PortableNode'
            $command = ". $quoted; `$ErrorActionPreference; (Get-Command $($names -join ',') -CommandType Function).Count; Check-Node"

            $r = Invoke-Captured -FilePath $Pwsh -ArgumentList @('-NoProfile', '-NonInteractive', '-Command', $command) -Environment $childEnv

            $r.StdErr | Should -BeNullOrEmpty
            $r.StdOut | Should -Be @('Continue', [string]$names.Count, '[OK] Node.js v24.1.0 已安装并符合要求', 'True')
            $r.ExitCode | Should -Be 0
        }

        It 'runs its main sequence when called with &, as the program calls it' {
            $r = Invoke-Captured -FilePath $Pwsh -ArgumentList @('-NoProfile', '-ExecutionPolicy', 'Bypass', '-Command', "& $quoted") -Environment $childEnv

            $r.StdErr | Should -BeNullOrEmpty
            $r.StdOut.Count | Should -Be 9
            $r.StdOut[0..7] | Should -Be @('', '  Quorvane Node.js Installer (镜像源: npmmirror)', '', '[OK] Node.js v24.1.0 已安装并符合要求',
                'Node.js 已满足要求，无需重复安装。', '', 'Node.js 环境准备完成！', '版本: v24.1.0')
            $r.StdOut[8] | Should -BeLike '按任意键退出...*'
            $r.ExitCode | Should -Be 0
        }
    }
}
