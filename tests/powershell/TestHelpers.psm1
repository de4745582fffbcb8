# Shared pieces of the PowerShell suites: a loopback HTTP server and a child process whose two
# output streams are captured apart.

# A TcpListener bound to port 0 keeps its port from the start, so no other process can take it
# between choosing and listening; a few lines of HTTP/1.1 are all the scripts need.
Add-Type -TypeDefinition @'
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.IO;
using System.Net;
using System.Net.Sockets;
using System.Text;
using System.Threading;

public sealed class QvLoopbackServer : IDisposable {
    private sealed class Route { public int Status; public byte[] Body; public string ContentType; public bool Stall; }

    private readonly TcpListener listener = new TcpListener(IPAddress.Loopback, 0);
    private readonly ConcurrentDictionary<string, Route> routes = new ConcurrentDictionary<string, Route>();
    private readonly ConcurrentQueue<string> requests = new ConcurrentQueue<string>();
    private readonly ManualResetEventSlim closing = new ManualResetEventSlim(false);
    private readonly Thread thread;

    public QvLoopbackServer() {
        listener.Start();
        Port = ((IPEndPoint)listener.LocalEndpoint).Port;
        thread = new Thread(Loop) { IsBackground = true };
        thread.Start();
    }

    public int Port { get; private set; }
    public string Url { get { return "http://127.0.0.1:" + Port; } }
    public string[] Requests { get { return requests.ToArray(); } }

    // A stalled route announces a much longer body than it sends, then goes quiet (for at most a
    // minute, or until the server is disposed).
    public void Set(string path, int status, byte[] body, string contentType, bool stall) {
        routes[path] = new Route { Status = status, Body = body ?? new byte[0],
                                   ContentType = contentType ?? "application/octet-stream", Stall = stall };
    }

    private void Loop() {
        for (;;) {
            TcpClient client;
            try { client = listener.AcceptTcpClient(); } catch { return; }
            ThreadPool.QueueUserWorkItem(_ => Serve(client));
        }
    }

    private void Serve(TcpClient client) {
        using (client) {
            try {
                NetworkStream stream = client.GetStream();
                var head = new StringBuilder();
                var buf = new byte[1];
                while (!head.ToString().EndsWith("\r\n\r\n") && stream.Read(buf, 0, 1) == 1)
                    head.Append((char)buf[0]);
                string[] first = head.ToString().Split(' ');
                string path = first.Length > 1 ? first[1] : "/";
                requests.Enqueue(path);
                Route route;
                if (!routes.TryGetValue(path, out route))
                    route = new Route { Status = 404, Body = Encoding.UTF8.GetBytes("not found"), ContentType = "text/plain" };
                string status = route.Status + (route.Status == 200 ? " OK" : " Status");
                byte[] header = Encoding.ASCII.GetBytes("HTTP/1.1 " + status + "\r\nContent-Type: " + route.ContentType +
                    "\r\nContent-Length: " + (route.Body.Length + (route.Stall ? 1000000 : 0)) + "\r\nConnection: close\r\n\r\n");
                stream.Write(header, 0, header.Length);
                stream.Write(route.Body, 0, route.Body.Length);
                stream.Flush();
                if (route.Stall) closing.Wait(TimeSpan.FromMinutes(1));
                client.Client.Shutdown(SocketShutdown.Send);
            } catch (IOException) {
            } catch (SocketException) {
            }
        }
    }

    public void Dispose() { closing.Set(); listener.Stop(); }
}
'@

function New-LoopbackServer {
    [QvLoopbackServer]::new()
}

# Serves `Body` (a string as UTF-8, or bytes) at `Path` with `Status`. With -Stall the answer
# promises far more than `Body` and then sends nothing more: a mirror gone quiet mid-download.
function Set-LoopbackRoute {
    param(
        [Parameter(Mandatory)][QvLoopbackServer]$Server,
        [Parameter(Mandatory)][string]$Path,
        $Body = '',
        [int]$Status = 200,
        [string]$ContentType = 'application/octet-stream',
        [switch]$Stall
    )
    if ($Body -is [string]) { $Body = [Text.Encoding]::UTF8.GetBytes($Body) }
    $Server.Set($Path, $Status, [byte[]]$Body, $ContentType, $Stall.IsPresent)
}

# A loopback port with nobody listening: connections to it are refused.
function Get-RefusedPort {
    $l = [Net.Sockets.TcpListener]::new([Net.IPAddress]::Loopback, 0)
    $l.Start()
    $port = $l.LocalEndpoint.Port
    $l.Stop()
    $port
}

# Runs a program with exactly these arguments and returns its exit code and both output streams
# as lists of lines (UTF-8), read apart. `Environment` entries replace or (with $null) remove
# variables of the child only.
function Invoke-Captured {
    param(
        [Parameter(Mandatory)][string]$FilePath,
        [string[]]$ArgumentList = @(),
        [hashtable]$Environment = @{},
        [string]$WorkingDirectory = (Get-Location).Path,
        [int]$TimeoutSeconds = 120
    )
    $psi = [Diagnostics.ProcessStartInfo]::new($FilePath)
    foreach ($a in $ArgumentList) { $psi.ArgumentList.Add($a) }
    $psi.UseShellExecute = $false
    $psi.RedirectStandardOutput = $true
    $psi.RedirectStandardError = $true
    $psi.RedirectStandardInput = $true
    $psi.StandardOutputEncoding = [Text.UTF8Encoding]::new($false)
    $psi.StandardErrorEncoding = [Text.UTF8Encoding]::new($false)
    $psi.WorkingDirectory = $WorkingDirectory
    foreach ($k in $Environment.Keys) {
        if ($null -eq $Environment[$k]) { [void]$psi.Environment.Remove($k) }
        else { $psi.Environment[$k] = [string]$Environment[$k] }
    }
    $p = [Diagnostics.Process]::Start($psi)
    $p.StandardInput.Close()
    $out = $p.StandardOutput.ReadToEndAsync()
    $err = $p.StandardError.ReadToEndAsync()
    if (-not $p.WaitForExit($TimeoutSeconds * 1000)) {
        $p.Kill($true)
        throw "$FilePath did not end within $TimeoutSeconds s"
    }
    $p.WaitForExit()
    $split = { param($text) if ($text.Length -eq 0) { ,@() } else { ,@($text.TrimEnd("`n") -split "`r?`n") } }
    [pscustomobject]@{
        ExitCode = $p.ExitCode
        StdOut   = & $split $out.Result
        StdErr   = & $split $err.Result
    }
}

# The PowerShell 7 to start as a child: the one the suites run with (QV_PWSH, set by CTest), else
# the first on the search path. The process's own path names the .NET host, not PowerShell.
function Get-TestPwsh {
    if ($env:QV_PWSH) { return $env:QV_PWSH }
    (Get-Command pwsh -CommandType Application -ErrorAction Stop | Select-Object -First 1).Source
}

# The repository root.
function Get-RepoRoot {
    (Resolve-Path (Join-Path $PSScriptRoot '../..')).Path
}

Export-ModuleMember -Function New-LoopbackServer, Set-LoopbackRoute, Get-RefusedPort, Invoke-Captured, Get-TestPwsh, Get-RepoRoot
