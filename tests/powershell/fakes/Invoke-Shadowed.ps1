# Runs a script as the manager does (`& <file>`), with every command that could reach beyond
# the test's folder QV_SANDBOX replaced by a function (functions win over cmdlets of the same
# name). Processes are the decoys in QV_DECOYS plus this one, and stopping one only writes its
# id down. A path outside the folder never reaches a real command: it is written down and
# answered as if Quorvane's entries were there, as they may be at a drive root, and deleting
# it is refused. Write-Host's colours are written down too. The script runs only once all of
# that is in place. Everything goes to the log QV_SHADOW_LOG, one record a line.
param([Parameter(Mandatory)][string]$Script)

$global:QvLog = $env:QV_SHADOW_LOG
$global:QvSandbox = [IO.Path]::TrimEndingDirectorySeparator([string]$env:QV_SANDBOX)
$global:QvProcesses = @(@($env:QV_DECOYS | ConvertFrom-Json) + [pscustomobject]@{
        # A path that matches, so that only the rule sparing the script's own process keeps it.
        Name = 'pwsh'; Id = $PID; Path = 'C:\Tools\Quorvane\pwsh\pwsh.exe'; MainWindowTitle = ''; Parent = $null
    })
# The parent PowerShell 7 reports for this process: the decoy QV_PARENT_ID names, or none.
if ($env:QV_PARENT_ID) {
    $global:QvProcesses[-1].Parent = $global:QvProcesses | Where-Object { $_.Id -eq [int]$env:QV_PARENT_ID }
}

function global:Write-QvLog([string]$Line) {
    [IO.File]::AppendAllText($global:QvLog, $Line + "`n")
}

# True when one of the paths lies outside the folder (an empty one counts: it means "here",
# or fails); that one is written down under the command's name.
function global:Test-QvOutside([string]$Command, [string[]]$Paths) {
    foreach ($p in $Paths) {
        $inside = $false
        try {
            $full = [IO.Path]::GetFullPath($ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($p))
            $inside = $full.StartsWith($global:QvSandbox + [IO.Path]::DirectorySeparatorChar, [StringComparison]::Ordinal)
        } catch {
        }
        if (-not $inside) {
            Write-QvLog "outside $Command $p"
            return $true
        }
    }
    $false
}

function global:New-QvItem([string]$FullName) {
    [pscustomobject]@{ Name = ($FullName -split '[\\/]')[-1]; FullName = $FullName; PSPath = $FullName }
}

function global:Get-Process {
    param([int[]]$Id)
    if (-not $Id) { return $global:QvProcesses }
    Write-QvLog "process $($Id -join ',')"
    $global:QvProcesses | Where-Object { $Id -contains $_.Id }
}

function global:Stop-Process {
    [CmdletBinding()]
    param([Parameter(ValueFromPipeline)]$InputObject, [switch]$Force)
    process { Write-QvLog "stop $($InputObject.Id) force=$Force" }
}


function global:Test-Path {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath, [string]$PathType)
    if (Test-QvOutside 'Test-Path' (@($Path) + @($LiteralPath) | Where-Object { $null -ne $_ })) { return $true }
    Microsoft.PowerShell.Management\Test-Path @PSBoundParameters
}

function global:Get-Item {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath, [switch]$Force)
    $all = @(@($Path) + @($LiteralPath) | Where-Object { $null -ne $_ })
    if (Test-QvOutside 'Get-Item' $all) { return $all | ForEach-Object { New-QvItem $_ } }
    Microsoft.PowerShell.Management\Get-Item @PSBoundParameters
}

function global:Get-ChildItem {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath, [string]$Filter, [switch]$Force, [switch]$Recurse)
    $all = @(@($Path) + @($LiteralPath) | Where-Object { $null -ne $_ })
    if ($all.Count -eq 0) { $all = @('') }
    if (Test-QvOutside 'Get-ChildItem' $all) {
        return $all | ForEach-Object { $d = $_; '.quorvane', '.quorvane-old', 'Quorvane' | ForEach-Object { New-QvItem "$d\$_" } }
    }
    Microsoft.PowerShell.Management\Get-ChildItem @PSBoundParameters
}

function global:Remove-Item {
    [CmdletBinding()]
    param(
        [Parameter(Position = 0)][string[]]$Path,
        [Parameter(ValueFromPipelineByPropertyName)][Alias('PSPath', 'LP')][string[]]$LiteralPath,
        [switch]$Recurse,
        [switch]$Force
    )
    process {
        if (Test-QvOutside 'Remove-Item' (@($Path) + @($LiteralPath) | Where-Object { $null -ne $_ })) { return }
        Microsoft.PowerShell.Management\Remove-Item @PSBoundParameters
    }
}

function global:Write-Host {
    [CmdletBinding()]
    param([Parameter(Position = 0)]$Object, [ConsoleColor]$ForegroundColor)
    $colour = if ($PSBoundParameters.ContainsKey('ForegroundColor')) { $ForegroundColor }
    Write-QvLog "host $colour|$Object"
    Microsoft.PowerShell.Utility\Write-Host @PSBoundParameters
}

# Checked from a child scope, where the script will look them up.
$shadows = 'Get-Process', 'Stop-Process', 'Test-Path', 'Get-Item', 'Get-ChildItem', 'Remove-Item', 'Write-Host'
foreach ($name in $shadows) {
    if ((& { Get-Command $name }).CommandType -ne 'Function') {
        [Console]::Error.WriteLine("$name is not replaced; the script was not run")
        exit 97
    }
}
if (-not $global:QvSandbox -or -not $global:QvLog -or @(& { Get-Process }).Count -ne $global:QvProcesses.Count) {
    [Console]::Error.WriteLine('sandbox, log or decoys missing; the script was not run')
    exit 97
}

Write-QvLog "self $PID"
& $Script
