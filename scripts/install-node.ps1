# Makes sure a Node.js 22.19 or newer can be run; otherwise installs the newest
# Node.js 24 as a portable copy under the local application data folder.

$IndexUrl = 'https://npmmirror.com/mirrors/node/index.json'
$BaseUrl = 'https://npmmirror.com/mirrors/node'

function Check-Node {
    $version = ''
    try {
        $version = (& node -v 2>$null | Out-String).Trim()
    } catch {
        $version = ''
    }

    if ($version) {
        # Anything that does not look like vMAJOR.MINOR. counts as too old.
        $major = 0
        $minor = 0
        if ($version -match '^v(\d+)\.(\d+)\.') {
            if (-not [int]::TryParse($Matches[1], [ref]$major)) { $major = 0 }
            if (-not [int]::TryParse($Matches[2], [ref]$minor)) { $minor = 0 }
        }
        if ($major -gt 22 -or ($major -eq 22 -and $minor -ge 19)) {
            Write-Host "[OK] Node.js $version 已安装并符合要求" -ForegroundColor Green
            return $true
        }
        Write-Host "[!] Node.js $version 已安装，但版本过低" -ForegroundColor Yellow
        return $false
    }

    Write-Host '[!] 未检测到 Node.js' -ForegroundColor Yellow
    return $false
}

function Get-WindowsNodeArchitecture {
    # PROCESSOR_ARCHITEW6432 reveals the real machine when this process is emulated.
    foreach ($value in @($env:PROCESSOR_ARCHITEW6432, $env:PROCESSOR_ARCHITECTURE)) {
        if ($value -and $value -like '*ARM64*') {
            return 'arm64'
        }
    }
    return 'x64'
}

function Get-PortableNodeRoot {
    $localAppData = $env:LOCALAPPDATA
    if (-not $localAppData) {
        $localAppData = [Environment]::GetFolderPath('LocalApplicationData')
    }
    if (-not $localAppData) {
        $localAppData = Join-Path $HOME 'AppData\Local'
    }
    return (Join-Path $localAppData 'Quorvane\deps\portable-node')
}

function Get-PortableNodeCommandPath {
    $nodeExe = Join-Path (Get-PortableNodeRoot) 'node.exe'
    if (Test-Path -LiteralPath $nodeExe -PathType Leaf) {
        return $nodeExe
    }
    return $null
}

function Add-ToProcessPath {
    param([string]$Folder)

    if ([string]::IsNullOrEmpty($Folder)) {
        return
    }
    $env:Path = $Folder + ';' + $env:Path
}

# The Path stored for the user (not this process's copy), read and written in one place.
function Get-UserPath {
    return [Environment]::GetEnvironmentVariable('Path', [EnvironmentVariableTarget]::User)
}

function Set-UserPath {
    param([string]$Value)

    [Environment]::SetEnvironmentVariable('Path', $Value, [EnvironmentVariableTarget]::User)
}

function Add-ToUserPath {
    param([string]$Folder)

    if ([string]::IsNullOrEmpty($Folder)) {
        return $false
    }
    Add-ToProcessPath $Folder

    $userPath = Get-UserPath
    if ($null -eq $userPath) {
        $userPath = ''
    }
    foreach ($entry in $userPath.Split(';')) {
        if ([string]::Equals($entry, $Folder, [StringComparison]::OrdinalIgnoreCase)) {
            return $false
        }
    }
    Set-UserPath ($userPath + ';' + $Folder)
    return $true
}

# -TimeoutSec only bounds the wait for the response headers: a mirror that stops sending
# halfway through the body would keep the window waiting for ever. PowerShell 7.4 and
# later can bound each read of the body as well.
function Get-WebTimeout {
    param([int]$Seconds)

    $limits = @{ TimeoutSec = $Seconds }
    if ((Get-Command Invoke-WebRequest).Parameters.ContainsKey('OperationTimeoutSeconds')) {
        $limits['OperationTimeoutSeconds'] = $Seconds
    }
    return $limits
}

function Resolve-PortableNodeDownload {
    $arch = Get-WindowsNodeArchitecture
    Write-Host '正在从 npmmirror 获取最新 Node.js 版本...' -ForegroundColor Gray

    $limits = Get-WebTimeout 30
    $releases = Invoke-RestMethod -Uri $IndexUrl @limits
    # A mirror that labels the index as plain text hands back a string.
    if ($releases -is [string]) {
        $releases = $releases | ConvertFrom-Json
    }

    $release = $null
    foreach ($item in @($releases)) {
        $candidate = [string]$item.version
        if ($candidate.StartsWith('v24.', [StringComparison]::Ordinal)) {
            $release = $item
            break
        }
    }
    if ($null -eq $release) {
        throw '无法获取 Node.js 版本信息'
    }

    $version = [string]$release.version
    $name = 'node-' + $version + '-win-' + $arch + '.zip'
    return [pscustomobject]@{
        Version = $version
        Name    = $name
        Url     = $BaseUrl + '/' + $version + '/' + $name
    }
}

function Expand-PortableNodeArchive {
    param(
        [Parameter(Mandatory = $true)][string]$ZipPath,
        [Parameter(Mandatory = $true)][string]$DestinationPath
    )

    if (Get-Command tar -ErrorAction SilentlyContinue) {
        New-Item -ItemType Directory -Path $DestinationPath -Force | Out-Null
        $tarExitCode = 1
        try {
            # The archive holds one top folder (node-vX-win-A); node.exe belongs directly in the destination.
            & tar -xf $ZipPath -C $DestinationPath '--strip-components=1'
            $tarExitCode = $LASTEXITCODE
        } catch {
            $tarExitCode = 1
        }
        if ($tarExitCode -eq 0) {
            return
        }
    }

    $scratch = Join-Path $env:TEMP ('node-extract-' + [guid]::NewGuid().ToString('N'))
    try {
        Add-Type -AssemblyName System.IO.Compression.FileSystem
        [System.IO.Compression.ZipFile]::ExtractToDirectory($ZipPath, $scratch)

        $source = $null
        foreach ($dir in @(Get-ChildItem -LiteralPath $scratch -Directory)) {
            if (Test-Path -LiteralPath (Join-Path $dir.FullName 'node.exe') -PathType Leaf) {
                $source = $dir
                break
            }
        }
        if ($null -ne $source) {
            New-Item -ItemType Directory -Path $DestinationPath -Force | Out-Null
            Get-ChildItem -LiteralPath $source.FullName -Force | Copy-Item -Destination $DestinationPath -Recurse -Force
        }
    } finally {
        if (Test-Path -LiteralPath $scratch) {
            Remove-Item -LiteralPath $scratch -Recurse -Force -ErrorAction SilentlyContinue
        }
    }
}

function Install-PortableNode {
    $root = Get-PortableNodeRoot

    if (Get-PortableNodeCommandPath) {
        Add-ToProcessPath $root
        if (Check-Node) {
            return $true
        }
    }

    Write-Host '正在下载 Node.js (使用 npmmirror 镜像)...' -ForegroundColor Yellow
    $download = Resolve-PortableNodeDownload

    $parent = Split-Path -Parent $root
    if (-not (Test-Path -LiteralPath $parent)) {
        New-Item -ItemType Directory -Path $parent -Force | Out-Null
    }
    if (Test-Path -LiteralPath $root) {
        Remove-Item -LiteralPath $root -Recurse -Force
    }

    $zipPath = Join-Path $env:TEMP $download.Name
    try {
        $limits = Get-WebTimeout 120
        Invoke-WebRequest -Uri $download.Url -OutFile $zipPath @limits

        # Unpack only an archive whose digest matches the release's own checksum list.
        $sumsUrl = $BaseUrl + '/' + $download.Version + '/SHASUMS256.txt'
        $limits = Get-WebTimeout 30
        $sums = (Invoke-WebRequest -Uri $sumsUrl @limits).Content
        if ($sums -is [byte[]]) {
            $sums = [System.Text.Encoding]::UTF8.GetString($sums)
        }

        $expected = $null
        foreach ($line in ([string]$sums -split "`r?`n")) {
            if ($line -match '^\s*([0-9A-Fa-f]{64})\s+\*?(.+?)\s*$') {
                if ($Matches[2] -ceq $download.Name) {
                    $expected = $Matches[1]
                    break
                }
            }
        }

        if ($expected) {
            $actual = (Get-FileHash -LiteralPath $zipPath -Algorithm SHA256).Hash
            if ([string]::Equals($actual, $expected, [StringComparison]::OrdinalIgnoreCase)) {
                Expand-PortableNodeArchive -ZipPath $zipPath -DestinationPath $root
            }
        }
    } finally {
        if (Test-Path -LiteralPath $zipPath) {
            Remove-Item -LiteralPath $zipPath -Force -ErrorAction SilentlyContinue
        }
    }

    if (Get-PortableNodeCommandPath) {
        Add-ToProcessPath $root
        $null = Add-ToUserPath $root
        Write-Host "[OK] Node.js $($download.Version) 安装成功" -ForegroundColor Green
        return $true
    }
    return $false
}

# Dot-sourced, as the tests do, only the functions above are wanted.
if ($MyInvocation.InvocationName -eq '.') {
    return
}

$ErrorActionPreference = 'Stop'

Write-Host ''
Write-Host '  Quorvane Node.js Installer (镜像源: npmmirror)' -ForegroundColor Cyan
Write-Host ''

if (Check-Node) {
    Write-Host 'Node.js 已满足要求，无需重复安装。' -ForegroundColor Green
} else {
    if (-not (Install-PortableNode)) {
        Write-Host '安装失败，请检查网络连接' -ForegroundColor Red
        Read-Host '按任意键退出...' | Out-Null
        exit 1
    }
}

Write-Host ''
Write-Host 'Node.js 环境准备完成！' -ForegroundColor Green
Write-Host ('版本: ' + (& node -v)) -ForegroundColor Cyan
Read-Host '按任意键退出...' | Out-Null
