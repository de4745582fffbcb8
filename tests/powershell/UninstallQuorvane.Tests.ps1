# Runs scripts/uninstall-quorvane.ps1 with a real PowerShell 7 in a folder of its own: every
# location variable points into it, PATH holds only fake schtasks/npm/winget, and
# fakes/Invoke-Shadowed.ps1 replaces the process commands with decoys and refuses any deletion
# outside that folder. Nothing of this machine is stopped or deleted.

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot 'TestHelpers.psm1') -Force

    $script:Uninstall = Join-Path (Get-RepoRoot) 'scripts/uninstall-quorvane.ps1'
    $script:Fakes = Join-Path $PSScriptRoot 'fakes'
    # One PowerShell home for all runs, so that its caches are built once.
    $script:ChildHome = New-Item -ItemType Directory -Path (Join-Path $TestDrive 'pshome') -Force

    # Decoy processes. Their ids lie above Linux's highest possible pid, so none names a real
    # process. Invoke-Shadowed.ps1 adds the running PowerShell itself, with a path that matches
    # so that only the rule sparing the script's own process keeps it.
    $script:ParentId = 5000007
    $script:Decoys = @(
        [pscustomobject]@{ Id = 5000001; Name = 'quorvane'; Path = 'C:\Users\u\AppData\Roaming\npm\quorvane.exe'; MainWindowTitle = 'Quorvane Gateway' }
        [pscustomobject]@{ Id = 5000002; Name = 'QuorvaneGateway'; Path = 'C:\Program Files\Gateway\gw.exe'; MainWindowTitle = '' }
        [pscustomobject]@{ Id = 5000003; Name = 'node'; Path = 'C:\Users\u\AppData\Local\Quorvane\deps\portable-node\node.exe'; MainWindowTitle = '' }
        [pscustomobject]@{ Id = 5000004; Name = 'node'; Path = 'C:\Program Files\nodejs\node.exe'; MainWindowTitle = '' }
        [pscustomobject]@{ Id = 5000005; Name = 'System'; Path = $null; MainWindowTitle = '' }
        [pscustomobject]@{ Id = 5000006; Name = 'quorvane-manager'; Path = 'D:\Tools\quorvane-manager.exe'; MainWindowTitle = 'Quorvane 自动部署工具 v0.1.2' }
        [pscustomobject]@{ Id = $script:ParentId; Name = 'quorvane-manager'; Path = 'D:\Tools\quorvane-manager.exe'; MainWindowTitle = '' }
    )

    function New-Tree([string]$Root, [string[]]$Entries) {
        # "name/" is a folder, anything else a file.
        foreach ($e in $Entries) {
            # .NET calls, as the names hold wildcard characters.
            $p = Join-Path $Root $e
            if ($e.EndsWith('/')) { [void][IO.Directory]::CreateDirectory($p) }
            else {
                [void][IO.Directory]::CreateDirectory([IO.Path]::GetDirectoryName($p))
                [IO.File]::WriteAllText($p, 'x')
            }
        }
    }

    function Get-Tree([string]$Root) {
        @(Get-ChildItem -LiteralPath $Root -Recurse -Force |
                ForEach-Object { [IO.Path]::GetRelativePath($Root, $_.FullName) } | Sort-Object)
    }

    # Every entry of $Before at or below one of $Roots.
    function Select-Below([string[]]$Before, [string[]]$Roots) {
        @($Before | Where-Object { $e = $_; $Roots | Where-Object { $e -eq $_ -or $e.StartsWith("$_/") } })
    }

    # The standard location variables, all inside $Root.
    function Get-Locations([string]$Root, [string]$User = 'tester', [string]$ProgramData = 'ProgramData') {
        $profileDir = Join-Path $Root "Users/$User"
        [ordered]@{
            USERPROFILE  = $profileDir
            APPDATA      = Join-Path $profileDir 'AppData/Roaming'
            LOCALAPPDATA = Join-Path $profileDir 'AppData/Local'
            ProgramData  = Join-Path $Root $ProgramData
        }
    }

    # Runs the script in $Root with the given fakes on PATH; `Environment` overrides or (with
    # $null) removes variables. Returns its output, the fakes' calls and the shadows' records.
    function Invoke-Uninstall {
        param(
            [Parameter(Mandatory)][string]$Root,
            [Parameter(Mandatory)][System.Collections.IDictionary]$Locations,
            [string[]]$Tools = @(),
            [hashtable]$Environment = @{},
            [switch]$NoParent
        )
        $bin = New-Item -ItemType Directory -Path (Join-Path $Root 'bin') -Force
        foreach ($t in $Tools) {
            $dest = Join-Path $bin $t
            Copy-Item -LiteralPath (Join-Path $script:Fakes $t) -Destination $dest
            [IO.File]::SetUnixFileMode($dest, 'UserRead, UserWrite, UserExecute')
        }
        if ($Tools -contains 'schtasks') {
            Copy-Item -LiteralPath (Join-Path $script:Fakes 'schtasks-query.csv') -Destination $bin
        }
        $path = $bin.FullName
        # PowerShell installed as a .NET tool starts `dotnet` through PATH; a folder holding
        # only a link to it keeps every other program of this machine out of reach.
        $dotnet = Get-Command dotnet -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1
        if ($dotnet) {
            $link = New-Item -ItemType Directory -Path (Join-Path $Root 'dotnet-only') -Force
            [void][IO.File]::CreateSymbolicLink((Join-Path $link 'dotnet'), (Resolve-Path -LiteralPath $dotnet.Source).Path)
            $path += [IO.Path]::PathSeparator + $link.FullName
        }
        $temp = New-Item -ItemType Directory -Path (Join-Path $Root 'Temp') -Force
        $callLog = Join-Path $Root 'calls.log'
        $shadowLog = Join-Path $Root 'shadow.log'
        $env = @{
            PATH = $path; HOME = $script:ChildHome.FullName
            TEMP = $temp.FullName; TMP = $temp.FullName; TMPDIR = $temp.FullName
            XDG_CONFIG_HOME = $null; XDG_CACHE_HOME = $null; XDG_DATA_HOME = $null
            QV_SANDBOX = $Root; QV_FAKE_LOG = $callLog; QV_SHADOW_LOG = $shadowLog
            QV_DECOYS = ConvertTo-Json -InputObject $script:Decoys -Compress
            QV_PARENT_ID = if ($NoParent) { $null } else { $script:ParentId }
        }
        foreach ($k in $Locations.Keys) { $env[$k] = $Locations[$k] }
        foreach ($k in $Environment.Keys) { $env[$k] = $Environment[$k] }
        $r = Invoke-Captured -FilePath (Get-TestPwsh) -WorkingDirectory $Root -Environment $env -ArgumentList @(
            '-NoProfile', '-NonInteractive', '-File', (Join-Path $script:Fakes 'Invoke-Shadowed.ps1'), '-Script', $script:Uninstall)

        # The fakes log each call as its name and arguments, one a line, then "<end>".
        $calls = [Collections.Generic.List[string]]::new()
        $call = @()
        if (Test-Path -LiteralPath $callLog) {
            foreach ($line in [IO.File]::ReadAllLines($callLog)) {
                if ($line -eq '<end>') { $calls.Add(($call | ForEach-Object { "<$_>" }) -join ' '); $call = @() }
                else { $call += $line }
            }
        }
        $shadow = if (Test-Path -LiteralPath $shadowLog) { [IO.File]::ReadAllLines($shadowLog) } else { @() }
        $pick = { param($prefix) @($shadow | Where-Object { $_.StartsWith($prefix) } | ForEach-Object { $_.Substring($prefix.Length) }) }
        [pscustomobject]@{
            ExitCode = $r.ExitCode
            StdOut   = $r.StdOut
            StdErr   = $r.StdErr
            Calls    = @($calls)
            Stopped  = @(& $pick 'stop ' | Sort-Object)
            Asked    = & $pick 'process '
            Outside  = & $pick 'outside '
            Host     = & $pick 'host '
            Self     = & $pick 'self ' | Select-Object -First 1
        }
    }

    # The lines step 3 printed.
    function Select-DataStep([string[]]$Lines) {
        $from = [array]::IndexOf($Lines, '清理 Quorvane 数据目录...')
        $to = [array]::IndexOf($Lines, '检查 npm 全局包...')
        if ($from -lt 0 -or $to -lt $from) { return @('step 3 not printed') }
        if ($to -eq $from + 1) { return @() }
        @($Lines[($from + 1)..($to - 1)])
    }
}

Describe 'uninstall-quorvane.ps1' {
    Context 'on a machine with every Quorvane folder, task and process, npm and winget' {
        BeforeAll {
            $root = Join-Path $TestDrive 'full'
            $loc = Get-Locations $root
            New-Tree $root @(
                'Users/tester/.quorvane/config.json'
                'Users/tester/.quorvane/logs/gateway.log'
                'Users/tester/.quorvane-gateway/state/session.json'
                'Users/tester/.quorvane-cache'
                'Users/tester/.quorvanex/keep.json'
                'Users/tester/.quorvane.bak'
                'Users/tester/quorvane-notes.txt'
                'Users/tester/AppData/Roaming/Quorvane/settings.json'
                'Users/tester/AppData/Roaming/Quorvane2/keep.json'
                'Users/tester/AppData/Roaming/Quorvane.txt'
                'Users/tester/AppData/Local/Quorvane/deps/portable-node/node.exe'
                'Users/tester/AppData/Local/Quorvane/deps/portable-node/node_modules/npm/package.json'
                'Users/tester/AppData/Local/Quorvane2/keep.json'
                'Users/tester/AppData/Local/notes.txt'
                'ProgramData/Quorvane/machine.json'
                'ProgramData/Quorvane/empty/'
                'ProgramData/Quorvane2/keep.json'
                'ProgramData/notes.txt'
            )
            $before = Get-Tree $root
            $r = Invoke-Uninstall -Root $root -Locations $loc -Tools schtasks, npm, winget
            $after = Get-Tree $root
        }

        It 'runs to the end with nothing on the error stream' {
            $r.ExitCode | Should -Be 0 -Because ($r.StdErr -join "`n")
            $r.StdErr | Should -BeNullOrEmpty
            $r.Outside | Should -BeNullOrEmpty
        }

        It 'deletes the Quorvane folders and every .quorvane-* entry, hidden ones too, and nothing else' {
            # On Linux every name starting with a dot counts as hidden.
            $gone = @(
                'Users/tester/.quorvane'
                'Users/tester/.quorvane-gateway'
                'Users/tester/.quorvane-cache'
                'Users/tester/AppData/Roaming/Quorvane'
                'Users/tester/AppData/Local/Quorvane'
                'ProgramData/Quorvane'
            )
            $gone | Where-Object { $before -notcontains $_ } | Should -BeNullOrEmpty
            @($before | Where-Object { $after -notcontains $_ }) | Should -Be (Select-Below $before $gone)
        }

        It 'prints each step, each deleted task and folder, and winget''s output, in order and colour' {
            # Colour|text; '-' marks a line printed without a colour (winget's own output).
            $want = @(
                'Cyan|=== Quorvane 静默卸载开始 ==='
                'Yellow|停止 Quorvane 进程...'
                'Yellow|删除 Quorvane 计划任务...'
                'Green|已删除任务: \Quorvane Gateway'
                'Green|已删除任务: \My, "quoted" Quorvane task'
                'Green|已删除任务: \quorvane-update'
                'Green|已删除任务: \Quorvane 每日更新'
                'Yellow|清理 Quorvane 数据目录...'
                "Green|已删除: $($loc.USERPROFILE)\.quorvane"
                "Green|已删除: $($loc.USERPROFILE)\.quorvane-*"
                "Green|已删除: $($loc.APPDATA)\Quorvane"
                "Green|已删除: $($loc.LOCALAPPDATA)\Quorvane"
                "Green|已删除: $($loc.ProgramData)\Quorvane"
                'Yellow|检查 npm 全局包...'
                'Green|npm quorvane 已卸载（如果存在）'
                'Yellow|尝试通过 winget 卸载 node.js...'
                '-|已找到 OpenJS.NodeJS'
                '-|已找到 OpenJS.NodeJS.LTS'
                'Green|winget node.js 卸载已执行'
                '|'
                'Green|=== Quorvane 已完成静默卸载 ==='
                'Green|所有主要残留已被清理。'
            )
            $r.StdOut | Should -Be ($want | ForEach-Object { $_.Substring($_.IndexOf('|') + 1) })
            $r.Host | Should -Be ($want | Where-Object { -not $_.StartsWith('-|') })
        }

        It 'lists the tasks once, deletes exactly those named *quorvane* in any case, then calls npm and winget' {
            $r.Calls | Should -Be @(
                '<schtasks> </Query> </FO> <CSV> </NH>'
                '<schtasks> </Delete> </TN> <\Quorvane Gateway> </F>'
                '<schtasks> </Delete> </TN> <\My, "quoted" Quorvane task> </F>'
                '<schtasks> </Delete> </TN> <\quorvane-update> </F>'
                '<schtasks> </Delete> </TN> <\Quorvane 每日更新> </F>'
                '<npm> <uninstall> <-g> <quorvane>'
                '<winget> <uninstall> <--id> <OpenJS.NodeJS> <--silent> <--accept-source-agreements>'
                '<winget> <uninstall> <--id> <OpenJS.NodeJS.LTS> <--silent> <--accept-source-agreements>'
            )
        }

        It 'stops by force exactly the processes named or located under quorvane, sparing itself, its parent and the manager window' {
            $r.Self | Should -Match '^\d+$'
            $r.Asked | Should -Be "$($r.Self)"
            $r.Stopped | Should -Be @('5000001 force=True', '5000002 force=True', '5000003 force=True')
        }
    }

    Context 'on a machine without npm, winget, schtasks or any Quorvane folder, where the parent is not known' {
        BeforeAll {
            $root = Join-Path $TestDrive 'bare'
            $r = Invoke-Uninstall -Root $root -Locations (Get-Locations $root) -NoParent
        }

        It 'prints only the headings, says winget is skipped, and shows no error' {
            $r.ExitCode | Should -Be 0 -Because ($r.StdErr -join "`n")
            $r.StdOut | Should -Be @(
                '=== Quorvane 静默卸载开始 ==='
                '停止 Quorvane 进程...'
                '删除 Quorvane 计划任务...'
                '清理 Quorvane 数据目录...'
                '检查 npm 全局包...'
                '尝试通过 winget 卸载 node.js...'
                'winget 未安装，跳过'
                ''
                '=== Quorvane 已完成静默卸载 ==='
                '所有主要残留已被清理。'
            )
            $r.Host | Should -Contain 'Gray|winget 未安装，跳过'
            $r.StdErr | Should -BeNullOrEmpty
            $r.Outside | Should -BeNullOrEmpty
        }

        It 'still stops the Quorvane processes and spares itself and the manager window' {
            # The parent not known (Windows PowerShell has no Parent); the rest does not depend on it.
            @($r.Stopped) -ne "$script:ParentId force=True" | Should -Be @('5000001 force=True', '5000002 force=True', '5000003 force=True')
        }
    }

    # With a variable unset or empty, "$env:ProgramData\Quorvane" is "\Quorvane": a folder at the
    # root of the current drive. The shadows answer that such a path exists and refuse to delete
    # it, so the test sees what the script would have done without anything at / being touched.
    Context 'with <Case>' -ForEach @(
        @{
            Case = 'USERPROFILE unset and ProgramData empty'
            Environment = @{ USERPROFILE = $null; ProgramData = '' }
            Kept = @('APPDATA', 'LOCALAPPDATA')
        }
        @{
            Case = 'APPDATA empty, LOCALAPPDATA unset and ProgramData blank'
            Environment = @{ APPDATA = ''; LOCALAPPDATA = $null; ProgramData = ' ' }
            Kept = @('USERPROFILE')
        }
    ) {
        BeforeAll {
            $root = Join-Path $TestDrive ('unset-' + [guid]::NewGuid().ToString('N'))
            $loc = Get-Locations $root
            New-Tree $root @(
                'Users/tester/.quorvane/config.json'
                'Users/tester/.quorvane-gateway/state.json'
                'Users/tester/AppData/Roaming/Quorvane/settings.json'
                'Users/tester/AppData/Local/Quorvane/deps/node.exe'
            )
            $before = Get-Tree $root
            $r = Invoke-Uninstall -Root $root -Locations $loc -Environment $Environment
            $after = Get-Tree $root
        }

        It 'skips the entries built on it, never looking at the drive root, and still clears the others' {
            $r.ExitCode | Should -Be 0 -Because ($r.StdErr -join "`n")
            $r.Outside | Should -BeNullOrEmpty
            $want = @(
                if ($Kept -contains 'USERPROFILE') { "已删除: $($loc.USERPROFILE)\.quorvane"; "已删除: $($loc.USERPROFILE)\.quorvane-*" }
                if ($Kept -contains 'APPDATA') { "已删除: $($loc.APPDATA)\Quorvane" }
                if ($Kept -contains 'LOCALAPPDATA') { "已删除: $($loc.LOCALAPPDATA)\Quorvane" }
            )
            Select-DataStep $r.StdOut | Should -Be $want
            $gone = @(
                if ($Kept -contains 'USERPROFILE') { 'Users/tester/.quorvane'; 'Users/tester/.quorvane-gateway' }
                if ($Kept -contains 'APPDATA') { 'Users/tester/AppData/Roaming/Quorvane' }
                if ($Kept -contains 'LOCALAPPDATA') { 'Users/tester/AppData/Local/Quorvane' }
            )
            @($before | Where-Object { $after -notcontains $_ }) | Should -Be (Select-Below $before $gone)
        }
    }

    Context 'when the location folders hold wildcard characters' {
        BeforeAll {
            # "[qv] tester" read as a pattern matches "q tester": lookalikes that must survive.
            $root = Join-Path $TestDrive 'brackets'
            $loc = Get-Locations $root -User '[qv] tester' -ProgramData 'Program[D]ata'
            $real = @(
                'Users/[qv] tester/.quorvane/config.json'
                'Users/[qv] tester/.quorvane-gateway/state.json'
                'Users/[qv] tester/AppData/Roaming/Quorvane/settings.json'
                'Users/[qv] tester/AppData/Local/Quorvane/deps/node.exe'
                'Program[D]ata/Quorvane/machine.json'
            )
            New-Tree $root ($real + ($real -replace '^Users/\[qv\] ', 'Users/q ' -replace '^Program\[D\]ata', 'ProgramData'))
            $before = Get-Tree $root
            $r = Invoke-Uninstall -Root $root -Locations $loc
            $after = Get-Tree $root
        }

        It 'deletes the folders at those exact paths and leaves the lookalikes' {
            $r.ExitCode | Should -Be 0 -Because ($r.StdErr -join "`n")
            $gone = @(
                'Users/[qv] tester/.quorvane'
                'Users/[qv] tester/.quorvane-gateway'
                'Users/[qv] tester/AppData/Roaming/Quorvane'
                'Users/[qv] tester/AppData/Local/Quorvane'
                'Program[D]ata/Quorvane'
            )
            @($before | Where-Object { $after -notcontains $_ }) | Should -Be (Select-Below $before $gone)
            Select-DataStep $r.StdOut | Should -Be @(
                "已删除: $($loc.USERPROFILE)\.quorvane"
                "已删除: $($loc.USERPROFILE)\.quorvane-*"
                "已删除: $($loc.APPDATA)\Quorvane"
                "已删除: $($loc.LOCALAPPDATA)\Quorvane"
                "已删除: $($loc.ProgramData)\Quorvane"
            )
        }
    }
}
