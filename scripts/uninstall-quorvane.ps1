# Removes Quorvane from this machine: processes, scheduled tasks, data folders
# (the portable Node.js with them), the global npm package and winget's Node.js.

$ErrorActionPreference = 'SilentlyContinue'
$WarningPreference = 'SilentlyContinue'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$OutputEncoding = New-Object System.Text.UTF8Encoding $false

Write-Host '=== Quorvane 静默卸载开始 ===' -ForegroundColor Cyan

# 1. Processes
Write-Host '停止 Quorvane 进程...' -ForegroundColor Yellow
# The manager that opened this window usually has quorvane in its name, and it must
# survive to notice the window closing: spare this shell, its parent and the manager.
# PowerShell 7 knows the parent without WMI, which can be slow, broken or hang.
$keepIds = @($PID)
$parent = (Get-Process -Id $PID).Parent
if ($parent) {
    $keepIds += [int]$parent.Id
}
Get-Process | Where-Object {
    ($_.Name -like '*quorvane*' -or $_.Path -like '*quorvane*') -and
    ($keepIds -notcontains $_.Id) -and
    -not ($_.MainWindowTitle -like 'Quorvane 自动部署工具*')
} | Stop-Process -Force

# 2. Scheduled tasks
Write-Host '删除 Quorvane 计划任务...' -ForegroundColor Yellow
$tasks = schtasks /Query /FO CSV /NH 2>$null | ConvertFrom-Csv -Header 'TaskName', 'NextRun', 'State'
foreach ($task in $tasks) {
    if ($task.TaskName -like '*Quorvane*') {
        schtasks /Delete /TN $task.TaskName /F 2>&1 | Out-Null
        Write-Host "已删除任务: $($task.TaskName)" -ForegroundColor Green
    }
}

# 3. Data folders
Write-Host '清理 Quorvane 数据目录...' -ForegroundColor Yellow
# With its variable unset or empty an entry would name a folder at the drive root
# (\Quorvane), so it is skipped. Paths are taken literally, as folder names may hold [ ],
# and the .quorvane-* entries are listed with -Force so that hidden ones go too.
$dataPaths = @(
    @{ Base = $env:USERPROFILE; Path = "$env:USERPROFILE\.quorvane" },
    @{ Base = $env:USERPROFILE; Path = "$env:USERPROFILE\.quorvane-*"; Like = '.quorvane-*' },
    @{ Base = $env:APPDATA; Path = "$env:APPDATA\Quorvane" },
    @{ Base = $env:LOCALAPPDATA; Path = "$env:LOCALAPPDATA\Quorvane" },
    @{ Base = $env:ProgramData; Path = "$env:ProgramData\Quorvane" }
)
foreach ($entry in $dataPaths) {
    if ([string]::IsNullOrWhiteSpace($entry.Base)) { continue }
    $path = $entry.Path
    if ($entry.Like) {
        $items = @(Get-ChildItem -LiteralPath $entry.Base -Force | Where-Object { $_.Name -like $entry.Like })
    } else {
        $items = @(Get-Item -LiteralPath $path -Force)
    }
    if ($items.Count -gt 0) {
        foreach ($item in $items) {
            Remove-Item -LiteralPath $item.FullName -Recurse -Force
        }
        Write-Host "已删除: $path" -ForegroundColor Green
    }
}

# 4. npm
Write-Host '检查 npm 全局包...' -ForegroundColor Yellow
if (Get-Command npm -ErrorAction SilentlyContinue) {
    npm uninstall -g quorvane 2>&1 | Out-Null
    Write-Host 'npm quorvane 已卸载（如果存在）' -ForegroundColor Green
}

# 5. winget
Write-Host '尝试通过 winget 卸载 node.js...' -ForegroundColor Yellow
if (Get-Command winget -ErrorAction SilentlyContinue) {
    winget uninstall --id OpenJS.NodeJS --silent --accept-source-agreements 2>$null | Out-Host
    winget uninstall --id OpenJS.NodeJS.LTS --silent --accept-source-agreements 2>$null | Out-Host
    Write-Host 'winget node.js 卸载已执行' -ForegroundColor Green
} else {
    Write-Host 'winget 未安装，跳过' -ForegroundColor Gray
}

Write-Host ''
Write-Host '=== Quorvane 已完成静默卸载 ===' -ForegroundColor Green
Write-Host '所有主要残留已被清理。' -ForegroundColor Green
