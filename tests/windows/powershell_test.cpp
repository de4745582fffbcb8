// The real PowerShell 7 for Windows (tools/powershell-windows.sh) started through the product's own
// process layer: Windows quoting, PowerShell's Windows command-line parser, hidden windows with
// pipes, the job object, a console of its own. Built as a GUI program like quorvane-manager.exe:
// under Wine a console program started without a terminal has no console, and PowerShell started
// from it quits at once with status 0; a GUI program's children get a console of their own, as on
// Windows.
#include "core/checks/doctor.h"
#include "core/checks/envcheck.h"
#include "core/install/installer.h"
#include "core/process/process.h"
#include "core/system/fsutil.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The layout's folder as Windows sees it through Wine's Z: drive.
std::string layoutDir()
{
    // The macro has to be a string literal, since it is joined to "Z:" at compile time. It uses
    // forward slashes, so a folder /opt/ps would come out as Z:\opt\ps.
    std::string dir = "Z:" QV_WINDOWS_POWERSHELL;
    for (char& c : dir)
        if (c == '/') c = '\\';
    return dir;
}

// Sets one environment variable for the guard's lifetime. The environment belongs to the whole
// process, so guards must end in the reverse order of their creation; members and locals do this
// by themselves.
class EnvGuard {
public:
    // old_ is read through the member name_, because the parameter has been moved from by then.
    // This relies on name_ being declared before old_.
    EnvGuard(std::string name, const std::string& value) : name_(std::move(name)), old_(qv::getEnv(name_))
    {
        qv::setEnv(name_, value);
    }
    ~EnvGuard()
    {
        // An empty optional means the variable did not exist before, so it is removed again rather
        // than left behind with an empty value.
        if (old_) qv::setEnv(name_, *old_);
        else qv::unsetEnv(name_);
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// PowerShell's folder (pwsh.exe and powershell.exe) first on PATH, its runtime through DOTNET_ROOT,
// a profile of its own.
class PowerShellEnv : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the guards below put the environment back while the
    // profile still exists. GoogleTest builds a new fixture for each test, so the tests share
    // neither.
    qv::test::TempProfile profile;
    // Replaces PATH instead of extending it, so a PowerShell elsewhere on the machine's PATH
    // cannot be picked up by name.
    EnvGuard path {"PATH", layoutDir() + "\\pwsh;C:\\windows\\system32;C:\\windows"};
    EnvGuard root {"DOTNET_ROOT", layoutDir() + "\\dotnet"};
    EnvGuard telemetry {"POWERSHELL_TELEMETRY_OPTOUT", "1"};
    EnvGuard update {"POWERSHELL_UPDATECHECK", "Off"};
    // .NET maps JIT code twice (writable, executable); Wine 8 loses track of those mappings and the
    // runtime fails fast when a script block's dynamic method is freed (0x80131506 in
    // DynamicResolver+DestroyScout.Finalize). Windows is not affected.
    EnvGuard singleMapping {"DOTNET_EnableWriteXorExecute", "0"};
};

// Splits at \n and drops one \r before it. "a\r\n\r\nb" gives "a", "" and "b": empty lines are
// kept, but a final newline adds no extra entry.
std::vector<std::string> lines(const std::string& bytes)
{
    std::vector<std::string> out;
    std::string line;
    for (char c : bytes) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Output that stops without a newline still counts as a line; a \r at its end stays.
    if (!line.empty()) out.push_back(line);
    return out;
}

TEST_F(PowerShellEnv, DetectionReportsTheVersionPowerShellGivesOfItself)
{
    qv::Output own = qv::runHiddenStdout("pwsh", {"-NoProfile", "-Command", "$PSVersionTable.PSVersion.ToString()"});
    ASSERT_FALSE(own.err) << own.err.text() << own.bytes;
    std::vector<std::string> said = lines(own.bytes);
    // Must stop the test on failure, because said[0] below needs an entry.
    ASSERT_EQ(said.size(), 1u) << own.bytes;
    EXPECT_EQ(qv::detectPwsh(), said[0]);
}

// Each argument goes through windowsCommandLine, CreateProcessW and PowerShell's own parser for
// -File, and comes back unchanged.
TEST_F(PowerShellEnv, ArgumentsReachAScriptUnchanged)
{
    const std::string script = profile.file("args.ps1");
    // The brackets make lost or added spaces visible at both ends of an argument. Exiting with the
    // argument count is a second check that does not depend on how the output is decoded, and the
    // UTF-8 output encoding lets the Chinese case be compared byte for byte.
    qv::test::spit(script, "[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)\r\n"
                           "foreach ($a in $args) { Write-Output ('<' + $a + '>') }\r\n"
                           "exit $args.Count\r\n");
    const std::vector<std::string> cases = {
        "plain",
        "two words",
        "say \"hi\"",
        "C:\\Program Files\\",
        "ends in two\\\\",
        "\\\"backslash then quote",
        "你好 世界",
        "it's $HOME; & | <>",
        "tab\there",
    };
    qv::Args args = {"-NoProfile", "-NonInteractive", "-File", script};
    args.insert(args.end(), cases.begin(), cases.end());
    for (const char* program : {"pwsh", "powershell"}) {
        SCOPED_TRACE(program);
        qv::LimitedOutput out = qv::runHiddenLimited(program, args, 120s);
        // A nonzero exit code is reported as an error, so success here is an error with the right
        // text: nine cases give "exit status 9".
        EXPECT_EQ(out.err.text(), "exit status " + std::to_string(cases.size())) << out.errBytes;
        std::vector<std::string> want;
        for (const std::string& c : cases) want.push_back("<" + c + ">");
        EXPECT_EQ(lines(out.bytes), want);
    }
}

// A server on 127.0.0.1 that answers every GET with one body.
class OneFileServer {
public:
    // Port 0 in the zeroed address lets the system choose a free port, which getsockname reads
    // back for url(). Listening begins before the thread starts, so a client may connect as soon
    // as the constructor returns; the connection waits in the queue until accept.
    explicit OneFileServer(std::string body) : body_(std::move(body))
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(addr);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(listen_, 4) == 0 &&
            getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneFileServer()
    {
        // The order matters: joining first would wait forever on a thread blocked in accept, and
        // WSACleanup has to come after the thread's last socket call.
        closesocket(listen_); // wakes accept()
        thread_.join();
        WSACleanup();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() const { return requests_; }

private:
    void serve()
    {
        for (;;) {
            SOCKET s = accept(listen_, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            std::string request;
            char buf[4096];
            // The request headers may arrive in several pieces, so reading goes on to the blank
            // line that ends them. A GET has no body to read after that.
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = recv(s, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            // Counted before the reply is sent, so a client that has its answer is already
            // included when the test thread reads the number.
            ++requests_;
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            send(s, reply.data(), static_cast<int>(reply.size()), 0);
            shutdown(s, SD_SEND);
            closesocket(s);
        }
    }

    std::string body_;
    SOCKET listen_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<int> requests_ {0};
    std::thread thread_;
};

// The digest from the system's own hashing, not from the PowerShell under test.
std::string sha256Hex(const std::string& bytes)
{
    // The handles start as null and the chain below stops at the first failure, so the cleanup
    // releases only what was really created. A failure returns an empty string, which the caller
    // catches by checking for 64 characters.
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                             static_cast<ULONG>(bytes.size()), 0) == 0 &&
              BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok) return {};
    std::string hex;
    for (unsigned char b : digest) {
        // High half first, then low: 0xA7 becomes "a7".
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

// The two streams are kept apart, so their order relative to each other is lost. exit holds the
// start error if the process never ran, otherwise the result of wait.
struct Streamed {
    std::vector<std::string> out, err;
    qv::Error exit;
};

// As the home page runs it: hidden, both pipes read line by line, then waited.
Streamed runInstall()
{
    Streamed r;
    std::unique_ptr<qv::Child> child = qv::newChild("powershell", qv::homeInstallArgs(), qv::Window::Hidden);
    EXPECT_FALSE(child->openStdoutPipe());
    EXPECT_FALSE(child->openStderrPipe());
    qv::Error started = child->start();
    if (started) {
        r.exit = started;
        return r;
    }
    auto drain = [](qv::PipeReader& pipe, std::vector<std::string>& into) {
        qv::LineReader reader(pipe);
        std::string line;
        qv::Error err;
        while (reader.next(line, err)) into.push_back(line);
    };
    // Both pipes are drained at the same time. Reading one to its end first could hang, with the
    // child blocked on writing to the other once that is full. Each thread fills its own vector,
    // so no lock is needed, and the join comes before r is returned.
    std::thread errThread([&] { drain(child->stderrPipe(), r.err); });
    drain(child->stdoutPipe(), r.out);
    errThread.join();
    r.exit = child->wait();
    return r;
}

TEST_F(PowerShellEnv, TheInstallCommandFetchesVerifiesAndRunsTheScript)
{
    // Writes through each channel the page has to show, including non-ASCII text through
    // Write-Host, and leaves a file in the profile as proof of running that does not depend on the
    // pipes.
    const std::string script = "Write-Output 'step one'\r\n"
                               "Write-Host '正在安装 Quorvane'\r\n"
                               "[Console]::Error.WriteLine('a warning on standard error')\r\n"
                               "Set-Content -LiteralPath (Join-Path $env:USERPROFILE 'ran.txt') -Value ran\r\n"
                               "Write-Output 'step two'\r\n"
                               "exit 0\r\n";
    const std::string digest = sha256Hex(script);
    ASSERT_EQ(digest.size(), 64u);
    const struct Case {
        const char* what;
        std::string sha256;
        bool runs;
    } cases[] = {
        {"the digest matches", digest, true},
        {"another digest", std::string(64, '0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, so the request count starts at zero.
        OneFileServer server(script);
        qv::setHomeInstallScriptForTest(server.url("/quorvane/quorvane-one-liner-v1.10.ps1"), c.sha256);
        Streamed r = runInstall();
        // homeInstallArgs takes no parameters, so the override is shared state. It is cleared
        // right after the run, ahead of the ASSERT below that could leave the test early.
        qv::setHomeInstallScriptForTest({}, {});
        const std::filesystem::path marker = qv::toPath(profile.file("ran.txt"));
        EXPECT_EQ(std::filesystem::exists(marker), c.runs);
        // Without this, the file from the matching case would still be there and the mismatching
        // case would seem to have run the script.
        std::filesystem::remove(marker);
        // One request in both cases: a script with another digest is still downloaded, then
        // refused before it runs.
        EXPECT_EQ(server.requests(), 1);
        if (c.runs) {
            EXPECT_FALSE(r.exit) << r.exit.text();
            EXPECT_EQ(r.out, (std::vector<std::string> {"step one", "正在安装 Quorvane", "step two"}));
            EXPECT_EQ(r.err, (std::vector<std::string> {"a warning on standard error"}));
        } else {
            EXPECT_EQ(r.exit.text(), "exit status 1");
            EXPECT_TRUE(r.out.empty());
            ASSERT_EQ(r.err.size(), 1u);
            EXPECT_EQ(r.err[0].rfind("安装脚本校验失败", 0), 0u) << r.err[0];
        }
    }
}

// 停止: the job ends PowerShell and what it started, here a second PowerShell.
TEST_F(PowerShellEnv, EndingTheTreeEndsWhatPowerShellStarted)
{
    std::unique_ptr<qv::Child> child = qv::newChild(
        "powershell",
        {"-NoProfile", "-NonInteractive", "-Command",
         "$p = Start-Process -PassThru -NoNewWindow pwsh -ArgumentList '-NoProfile','-Command','Start-Sleep 300'; "
         "Write-Output $p.Id; Start-Sleep 300"},
        qv::Window::Hidden);
    ASSERT_FALSE(child->openStdoutPipe());
    ASSERT_FALSE(child->openStderrPipe());
    ASSERT_FALSE(child->start());
    std::string errBytes;
    std::thread errThread([&] {
        char buf[4096];
        qv::Error e;
        for (long n; (n = child->stderrPipe().read(buf, sizeof buf, e)) > 0;) errBytes.append(buf, static_cast<std::size_t>(n));
    });
    // Covers each way out of the test, including a failed ASSERT. The tree has to end first,
    // because the reading thread stops only when the pipe closes, and destroying a thread that was
    // not joined would abort the program. Being declared after errThread and child, it is
    // destroyed before them.
    struct Join {
        std::thread& t;
        std::unique_ptr<qv::Child>& c;
        ~Join()
        {
            c->terminateTree();
            t.join();
        }
    } join {errThread, child};
    qv::LineReader reader(child->stdoutPipe());
    std::string line;
    qv::Error err;
    if (!reader.next(line, err)) {
        child->wait();
        FAIL() << "no process id: " << err.text() << errBytes;
    }
    const DWORD pid = static_cast<DWORD>(std::stoul(line));
    // Opened while the process is alive: the handle keeps referring to this process even after it
    // ends, so a reused id cannot mislead the later wait.
    HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(grandchild, nullptr) << "pid " << pid;
    // A wait of zero only asks for the state, and the timeout means still running. Otherwise the
    // final check would also pass for a process that had ended by itself.
    EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_FALSE(child->terminateTree());
    EXPECT_EQ(child->wait().text(), "exit status 1");
    // Termination may finish a little after the call returns, hence the wait. Twenty seconds is
    // far below the 300 second sleep, so a normal end cannot pass for a kill.
    EXPECT_EQ(WaitForSingleObject(grandchild, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(grandchild);
}

// A script action: PowerShell in a console of its own, not writing into a pipe.
TEST_F(PowerShellEnv, AScriptActionGetsItsOwnConsole)
{
    // No pipe is opened here, so output goes to the new console. Code 5 is distinct from 2, a
    // redirected or missing console, and from 0, which PowerShell gives when it quits at once.
    std::unique_ptr<qv::Child> child = qv::newChild(
        "powershell",
        {"-NoProfile", "-NonInteractive", "-Command",
         "if ([Console]::IsOutputRedirected -or -not [Console]::WindowWidth) { exit 2 }; exit 5"},
        qv::Window::NewConsole);
    ASSERT_FALSE(child->start());
    EXPECT_EQ(child->wait().text(), "exit status 5");
}

TEST_F(PowerShellEnv, TheExecutionPolicyCheckReadsPowerShellItself)
{
    for (qv::Shell shell : {qv::Shell::Pwsh, qv::Shell::WindowsPowerShell}) {
        qv::SearchPaths p;
        p.machine.exists = true;
        // Both shells are looked up in this one folder, which holds an executable for each name.
        p.machine.raw = layoutDir() + "\\pwsh";
        qv::CheckResult r = qv::checkExecutionPolicy(shell, p, 60s);
        EXPECT_EQ(r.state, qv::CheckState::Pass) << r.summary;
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(r.summary.find("RemoteSigned"), std::string::npos) << r.summary;
    }
}

} // namespace
