# Runs one Pester suite: run.ps1 -Pester <Pester.psd1> -Path <suite>.Tests.ps1
param(
    [Parameter(Mandatory)][string]$Pester,
    [Parameter(Mandatory)][string]$Path
)
$ErrorActionPreference = 'Stop'
Import-Module $Pester
$config = New-PesterConfiguration
$config.Run.Path = $Path
$config.Run.Exit = $true
$config.Output.Verbosity = 'Detailed'
$config.Output.RenderMode = 'Plaintext'
Invoke-Pester -Configuration $config
