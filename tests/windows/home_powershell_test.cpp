// The home page of the real program with the real PowerShell 7 for Windows
// (tools/powershell-windows.sh) under Wine: detection, the one-click install from a loopback
// server, and 停止. A GUI program like quorvane-manager.exe: under Wine only such a parent gives
// its hidden PowerShell a console.
#include "fake_registry.h"
#include "testsupport.h"
#include "win_processes.h"
#include "widgets/toast.h"

#include "core/install/installer.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLabel>

#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

const QString kStarted = QStringLiteral("[首页] powershell 已启动，正在下载并执行脚本...");
const QString kEnded = QStringLiteral("[首页] 脚本已结束");
constexpr int kPowerShellWait = 120000; // a PowerShell start under Wine on a shared machine: 3-15 s

// The layout's folder as Windows sees it through Wine's Z: drive.
QString layoutDir() { return QDir::toNativeSeparators(QStringLiteral("Z:" QV_WINDOWS_POWERSHELL)); }

// The version pwsh.dll carries in its resources, read without starting PowerShell.
QString pwshFileVersion()
{
    const std::wstring file = (layoutDir() + QStringLiteral("\\pwsh\\pwsh.dll")).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<char> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed)
        return {};
    return QStringLiteral("%1.%2.%3")
        .arg(HIWORD(fixed->dwFileVersionMS))
        .arg(LOWORD(fixed->dwFileVersionMS))
        .arg(HIWORD(fixed->dwFileVersionLS));
}

// Points the home page's install command at `script` on a loopback server, with its digest.
class LoopbackScript {
public:
    explicit LoopbackScript(const QByteArray& script) : server(FakeRegistry::Mode::Answer)
    {
        server.setBody(script);
        url = server.url().toString() + QStringLiteral("quorvane/quorvane-one-liner-v1.10.ps1");
        setHomeInstallScriptForTest(ss(url), QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex().toStdString());
    }
    ~LoopbackScript() { setHomeInstallScriptForTest({}, {}); }
    FakeRegistry server; // any file at any path: here the script
    QString url;
};

bool isPowerShell(const QString& name) { return name == QStringLiteral("pwsh.exe") || name == QStringLiteral("powershell.exe"); }

// PowerShell processes that are, or were started by, one of `tree` or this process.
QStringList powerShellsOf(const std::set<DWORD>& tree)
{
    QStringList left;
    for (const auto& [pid, e] : processes())
        if (isPowerShell(e.name) && (tree.count(pid) || tree.count(e.parent) || e.parent == GetCurrentProcessId()))
            left << QStringLiteral("%1 (%2, parent %3)").arg(e.name).arg(pid).arg(e.parent);
    return left;
}

} // namespace

class HomePowerShellTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Sandbox> sb;
    QString version;

    // The page as detection leaves it, without running detection.
    static void ready(Shell& shell)
    {
        shell.ui->envReady = true;
        shell.ui->rebuild(Page::Home);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo::exists(layoutDir() + QStringLiteral("\\pwsh\\pwsh.exe")))
            QSKIP(qPrintable(QStringLiteral("no PowerShell for Windows at %1 (tools/powershell-windows.sh)").arg(layoutDir())));
        version = pwshFileVersion();
        QVERIFY2(version.startsWith(QStringLiteral("7.")), qPrintable(QStringLiteral("pwsh.dll version: ") + version));
        // Its runtime, no telemetry or update check. .NET maps JIT code twice (writable,
        // executable); Wine 8 loses track of those mappings and the runtime fails fast when a
        // script block's dynamic method is freed. Windows is not affected.
        qputenv("DOTNET_ROOT", (layoutDir() + QStringLiteral("\\dotnet")).toUtf8());
        qputenv("POWERSHELL_TELEMETRY_OPTOUT", "1");
        qputenv("POWERSHELL_UPDATECHECK", "Off");
        qputenv("DOTNET_EnableWriteXorExecute", "0");
    }

    // The layout's pwsh.exe and powershell.exe after the fakes on PATH; node, npm and quorvane
    // are fakes that answer at once, so that detection starts PowerShell only for itself.
    void init()
    {
        sb = std::make_unique<Sandbox>();
        setEnv("PATH", ss(QDir::toNativeSeparators(sb->bin()) + QLatin1Char(';') + layoutDir() +
                          QStringLiteral("\\pwsh;C:\\windows\\system32;C:\\windows")));
        sb->fakeProgram(QStringLiteral("node"), "v22.12.0\r\n");
        sb->fakeProgram(QStringLiteral("npm"), "10.9.2\r\n");
        sb->fakeProgram(QStringLiteral("quorvane"), "Quorvane 2.6.0\r\n");
    }
    void cleanup() { sb.reset(); }

    void detectionShowsTheWindowsPowerShell()
    {
        Shell shell;
        startDetection(*shell.ui);
        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->envReady, kPowerShellWait);
        QVERIFY(shell.ui->envStatus.PwshInstalled);
        QCOMPARE(qs(shell.ui->envStatus.PwshVersion), version);
        auto* row = shell.find<QWidget>(Page::Dashboard, QStringLiteral("row_pwsh"));
        QVERIFY(row);
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("value"))->text(), version);
        QCOMPARE(qs(shell.ui->envStatus.QuorvaneVersion), QStringLiteral("2.6.0"));
    }

    void installStreamsTheScriptIntoTheHomePage()
    {
        const QByteArray script = "Write-Output 'step one'\r\n"
                                  "Write-Host '正在安装 Quorvane'\r\n"
                                  "[Console]::Error.WriteLine('a warning on standard error')\r\n"
                                  "Write-Output 'step two'\r\n"
                                  "exit 0\r\n";
        LoopbackScript served(script);
        Shell shell;
        ready(shell);
        QVERIFY(!shell.ui->envStatus.PwshInstalled);

        auto* install = shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn"));
        QVERIFY(install && install->isVisible());
        QCOMPARE(install->text(), QStringLiteral("安装 Windows 版"));
        QTest::mouseClick(install, Qt::LeftButton);
        // PowerShell is started beside the event loop; the run begins once it has been.
        QVERIFY(shell.ui->homeStarting || shell.ui->homeInstalling);
        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->homeLogLines.contains(kStarted), kPowerShellWait);

        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->homeLogLines.contains(kEnded), kPowerShellWait);
        // The run ends, with its toast, after the detection that follows has found Quorvane.
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, kPowerShellWait);
        QVERIFY2(shell.toastsShown().contains(QStringLiteral("安装完成")), qPrintable(shell.toastsShown().join(QLatin1Char(','))));
        QCOMPARE(served.server.connections(), 1);

        const QStringList& lines = shell.ui->homeLogLines;
        QCOMPARE(lines.value(0), QStringLiteral("[首页] 准备执行脚本: ") + served.url);
        QCOMPARE(lines.value(1), kStarted);
        QCOMPARE(lines.last(), kEnded);
        // Two pipes: the order between them is not kept.
        QStringList out;
        QStringList err;
        for (const QString& l : lines.mid(2, lines.size() - 3))
            (l.startsWith(QStringLiteral("[stderr] ")) ? err : out) << l;
        QCOMPARE(out, (QStringList {QStringLiteral("step one"), QStringLiteral("正在安装 Quorvane"), QStringLiteral("step two")}));
        QCOMPARE(err, QStringList {QStringLiteral("[stderr] a warning on standard error")});
        QCOMPARE(qs(shell.ui->envStatus.PwshVersion), version);
    }

    // 停止 while the script waits on a PowerShell it started: neither is left running.
    void stopEndsPowerShellAndWhatItStarted()
    {
        const QByteArray script =
            "Write-Output 'long run started'\r\n"
            "$p = Start-Process -PassThru -NoNewWindow pwsh -ArgumentList '-NoProfile','-NonInteractive','-Command','Start-Sleep 600'\r\n"
            "Write-Output ('child ' + $p.Id)\r\n"
            "Start-Sleep 600\r\n";
        LoopbackScript served(script);
        Shell shell;
        ready(shell);
        QTest::mouseClick(shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->homeInstalling, kPowerShellWait);

        const auto childLine = [&] {
            for (const QString& l : shell.ui->homeLogLines)
                if (l.startsWith(QStringLiteral("child "))) return l;
            return QString();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(!childLine().isEmpty(), qPrintable(shell.ui->homeLogLines.join(QLatin1Char('\n'))),
                                  kPowerShellWait);
        QVERIFY(shell.ui->homeLogLines.contains(QStringLiteral("long run started")));
        const DWORD grandchild = childLine().mid(6).toULong();

        // powershell.exe started by this process, and the pwsh.exe it started.
        const std::map<DWORD, ProcessEntry> all = processes();
        const std::set<DWORD> tree = descendants(all);
        DWORD powershell = 0;
        for (DWORD pid : tree)
            if (all.at(pid).name == QStringLiteral("powershell.exe") && all.at(pid).parent == GetCurrentProcessId()) powershell = pid;
        QVERIFY2(powershell != 0, "no powershell.exe started by the test");
        QVERIFY(all.count(grandchild));
        QCOMPARE(all.at(grandchild).name, QStringLiteral("pwsh.exe"));
        QCOMPARE(all.at(grandchild).parent, powershell);
        QCOMPARE(powerShellsOf(tree).size(), 2);
        HANDLE handles[2] = {OpenProcess(SYNCHRONIZE, FALSE, powershell), OpenProcess(SYNCHRONIZE, FALSE, grandchild)};
        QVERIFY(handles[0] && handles[1]);
        struct Close {
            HANDLE* h;
            ~Close()
            {
                CloseHandle(h[0]);
                CloseHandle(h[1]);
            }
        } close {handles};

        auto* stop = shell.find<QPushButton>(Page::Home, QStringLiteral("stopBtn"));
        QVERIFY(stop && stop->isVisible());
        QCOMPARE(stop->text(), QStringLiteral("停止"));
        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(!shell.ui->homeInstalling);
        QVERIFY(shell.ui->homeLogLines.contains(QStringLiteral("[首页] 用户请求停止...")));
        QVERIFY(shell.ui->homeLogLines.contains(QStringLiteral("[首页] 进程已终止")));

        QCOMPARE(WaitForMultipleObjects(2, handles, TRUE, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        QVERIFY2(powerShellsOf(tree).isEmpty(), qPrintable(powerShellsOf(tree).join(QLatin1Char('\n'))));
        QTRY_COMPARE_WITH_TIMEOUT(shell.ui->homeLogLines.last(), QStringLiteral("[首页] 安装已取消"), 30000);
        QVERIFY(!shell.toastsShown().contains(QStringLiteral("安装完成")));
        QVERIFY(shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn"))->isVisible());
    }
};

QTEST_MAIN(HomePowerShellTest)
#include "home_powershell_test.moc"
