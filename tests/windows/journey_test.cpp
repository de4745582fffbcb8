// The journey a new user makes, walked through the window of one running program on a fresh
// Wine prefix, every part real except the network's content: PowerShell 7 for Windows (also
// standing in for Windows PowerShell), Node.js for Windows with its npm from the portable-Node
// script, a private npm registry (Verdaccio) on loopback holding a small `quorvane` package, and
// the fixed https hosts served by a loopback proxy whose throw-away CA the prefix trusts. Only
// winget and schtasks, which the removal calls, are fakes. tests/windows/journey.sh sets all of
// this up on the Linux side and runs this program under Wine.
//
// A GUI program like quorvane-manager.exe: under Wine only such a parent gives its PowerShell a
// console. The GUI test build rather than the shipped exe, because the steps are clicks on named
// widgets and waits on the window's own state, which only code inside the program can see.
#include "services/npm_registry.h"
#include "services/speedtest.h"
#include "testsupport.h"
#include "win_processes.h"

#include "core/install/embedded_scripts.h"
#include "core/install/installer.h"
#include "core/process/process.h"
#include "core/system/stored_env.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>

#include <windows.h>

using namespace qv;
using namespace qv::test;

namespace {

constexpr int kWait = 300000; // a PowerShell start under Wine takes 3-15 s; npm runs take longer

QString journeyEnv(const char* name) { return qEnvironmentVariable(name); }
// The journey's folder on the Linux side, as Windows sees it (Z:\...).
QString work(const QString& rel = {})
{
    const QString dir = journeyEnv("QV_JOURNEY_DIR");
    return rel.isEmpty() ? dir : QDir::toNativeSeparators(QDir(dir).filePath(rel));
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

// Puts `body` where the loopback proxy answers for `url` (it serves <root>/<host>/<path>).
void serve(const QUrl& url, const QByteArray& body)
{
    QVERIFY2(url.scheme() == QLatin1String("https"), qPrintable(url.toString()));
    writeFile(work(QStringLiteral("hosts/") + url.host() + url.path()), body);
}

// A `$Name = '...'` constant of an embedded script: the addresses it fetches from.
QString scriptConstant(std::string_view script, const QString& name)
{
    const QString text = QString::fromUtf8(script.data(), static_cast<qsizetype>(script.size()));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\$") + name + QStringLiteral(" = '([^']*)'")).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString storedUserPath()
{
    const StoredValue v = readStoredPath(StoredScope::User);
    return v.exists ? qs(v.raw) : QString();
}

QString dashboardValue(const Shell& shell, const QString& tool)
{
    auto* row = shell.find<QWidget>(Page::Dashboard, QStringLiteral("row_") + tool);
    auto* value = row ? row->findChild<QLabel*>(QStringLiteral("value")) : nullptr;
    return value ? value->text() : QStringLiteral("(no row)");
}

QString homeQuorvane(const Shell& shell)
{
    auto* text = shell.find<QLabel>(Page::Home, QStringLiteral("statusText"));
    return text ? text->text() : QStringLiteral("(no status)");
}

// The PowerShell whose console a script action opened: this program's pwsh.exe child.
DWORD scriptWindow()
{
    const auto all = processes();
    for (DWORD pid : descendants(all))
        if (all.at(pid).name == QStringLiteral("pwsh.exe") && all.at(pid).parent == GetCurrentProcessId()) return pid;
    return 0;
}

bool running(DWORD pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// Waits until the script in the console window `pid` has shown `marker` and come to rest at a
// question ("按任意键退出", answered with Enter) or at PowerShell's prompt (-NoExit), then closes
// the window by typing exit, as a user would. Returns what the window showed.
QString finishScriptWindow(DWORD pid, const QString& marker)
{
    const auto lastLine = [](const QString& screen) {
        const QStringList lines = screen.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    };
    QString screen;
    QElapsedTimer clock;
    clock.start();
    bool answered = false;
    while (clock.elapsed() < kWait && running(pid)) {
        screen = consoleText(pid);
        const qsizetype at = screen.indexOf(marker);
        if (at >= 0) {
            if (!answered && screen.indexOf(QStringLiteral("按任意键退出"), at) >= 0) {
                typeIntoConsole(pid, QStringLiteral("\r"));
                answered = true;
            } else if (lastLine(screen).startsWith(QStringLiteral("PS "))) {
                break;
            }
        }
        QTest::qWait(500);
    }
    // "exit" at the prompt closes the window.
    for (int i = 0; i < 20 && running(pid); ++i) {
        typeIntoConsole(pid, QStringLiteral("exit\r"));
        QTest::qWait(1000);
    }
    if (running(pid)) {
        // The window's close button ends the process just so.
        qWarning("the script window did not take \"exit\"; closing it");
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
    return screen;
}

// Windows' system proxy as a proxy tool sets it for the current user: the Internet Settings values
// and the binary connection settings that WinHTTP reads (a 32-bit magic 0x46, a counter, flags
// 1 direct | 2 proxy, then the proxy and the bypass list, each a 32-bit length and its bytes).
// An empty server switches it off.
void setSystemProxy(const QString& server)
{
    static DWORD counter = 1;
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                             nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    const DWORD enable = server.isEmpty() ? 0 : 1;
    const std::wstring wide = server.toStdWString();
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    const QByteArray proxy = server.toLatin1();
    QByteArray blob;
    const auto dword = [&blob](DWORD v) { blob.append(reinterpret_cast<const char*>(&v), sizeof v); };
    dword(0x46);
    dword(++counter);
    dword(server.isEmpty() ? 1 : 3);
    dword(static_cast<DWORD>(proxy.size()));
    blob += proxy;
    dword(0); // no bypass list
    dword(0); // no automatic configuration script
    blob.append(32, '\0');
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0, nullptr, 0,
                             KEY_SET_VALUE, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.constData()),
                   static_cast<DWORD>(blob.size()));
    RegCloseKey(key);
}

// Clicks `button` as a user would; false when the page has no such button or it is disabled.
// Scrolls the page that holds `w` until it is in sight, for the picture of the step.
void showInItsPage(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
            scroll->ensureWidgetVisible(w, 0, 80);
            return;
        }
    }
}

bool press(QPushButton* button)
{
    if (!button || !button->isEnabled()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// Answers the next modal question with the button reading `answer`, once it is shown.
void answerNextQuestion(const QString& answer, QStringList* asked)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        *asked << box->windowTitle() << box->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer) {
                poll->deleteLater();
                b->click();
                return;
            }
    });
    poll->start(100);
}

// One row of the steps' table and a picture of the window after the step.
class Steps {
public:
    void done(Shell& shell, const QString& name, const QString& what)
    {
        rows_ << QStringLiteral("| %1 | %2 | %3 s |").arg(name, what).arg(clock_.restart() / 1000.0, 0, 'f', 1);
        QDir().mkpath(work(QStringLiteral("shots")));
        shell.window->grab().save(work(QStringLiteral("shots/") + name + QStringLiteral(".png")));
        writeFile(work(QStringLiteral("steps.md")), (QStringLiteral("| step | what | time |\n|---|---|---|\n") +
                                                      rows_.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
    void start() { clock_.start(); }

private:
    QStringList rows_;
    QElapsedTimer clock_;
};

} // namespace

class JourneyTest : public QObject {
    Q_OBJECT

private:
    const EnvStatus& envStatus() const { return shell->ui->envStatus; }

    std::unique_ptr<Shell> shell;
    Steps steps;
    QString startPath; // this program's PATH at its start
    QString portable;  // where the portable Node.js goes
    DWORD window = 0;  // the script window of the running step

private Q_SLOTS:
    void initTestCase()
    {
        if (work().isEmpty()) QSKIP("run by tests/windows/journey.sh, which sets up the parts");
        // The loopback proxy's CA, trusted as a user's machine trusts the real hosts' CAs.
        const Output trust = runHidden(
            "pwsh", {"-NoProfile", "-NonInteractive", "-Command",
                     "$s = [Security.Cryptography.X509Certificates.X509Store]::new('Root', 'CurrentUser'); "
                     "$s.Open('ReadWrite'); $s.Add([Security.Cryptography.X509Certificates.X509Certificate2]::new(" +
                         psSingleQuoted(ss(work(QStringLiteral("ca/ca.cer")))) + ")); $s.Close()"});
        QVERIFY2(!trust.err, qPrintable(qs(trust.err.text()) + QLatin1Char(' ') + qs(trust.bytes)));
    }

    // One window for the whole journey, as a user keeps the program open: the steps run in
    // order on the state the one before left.
    void freshMachine()
    {
        // The newest-release look-up asks the registry npm uses, as in the product.
        setLatestRegistryForTest(std::nullopt);
        startPath = qEnvironmentVariable("PATH");
        shell = std::make_unique<Shell>();
        steps.start();

        // A fresh machine: PowerShell 7 and nothing else.
        startDetection(*shell->ui);
        QTRY_VERIFY_WITH_TIMEOUT(shell->ui->envReady, kWait);
        QCOMPARE(qs(envStatus().PwshVersion), journeyEnv("QV_JOURNEY_PWSH_VERSION"));
        QVERIFY(!envStatus().NodeInstalled && !envStatus().NpmInstalled && !envStatus().QuorvaneInstalled);
        QCOMPARE(homeQuorvane(*shell), QStringLiteral("未安装"));
        QCOMPARE(dashboardValue(*shell, QStringLiteral("pwsh")), journeyEnv("QV_JOURNEY_PWSH_VERSION"));
        for (const QString& tool : {QStringLiteral("node"), QStringLiteral("npm"), QStringLiteral("quorvane")})
            QCOMPARE(dashboardValue(*shell, tool), QStringLiteral("未安装"));
        waitIdle();
        steps.done(*shell, QStringLiteral("1-fresh"), QStringLiteral("detection on a fresh prefix: PowerShell only"));
    }

    // 2. The portable Node.js from the mirror, in its own PowerShell window.
    void portableNode()
    {
        QVERIFY2(shell != nullptr, "the journey runs its steps in order");
        const QString baseUrl = scriptConstant(installNodeScript(), QStringLiteral("BaseUrl"));
        const QString indexUrl = scriptConstant(installNodeScript(), QStringLiteral("IndexUrl"));
        QVERIFY(!baseUrl.isEmpty() && !indexUrl.isEmpty());
        // The mirror offers a Node.js 24, as the real one does, and the script picks it; its archive
        // holds Node.js 22 (QV_JOURNEY_NODE_VERSION), since Node.js 24 aborts on any script under Wine 8.
        const QString version = QStringLiteral("v24.21.0");
        const QString zipName = QStringLiteral("node-%1-win-x64.zip").arg(version);
        const QByteArray zip = readAll(journeyEnv("QV_JOURNEY_NODE_ZIP"));
        QVERIFY(!zip.isEmpty());
        QJsonArray index;
        for (const QString& v : {version, QStringLiteral("v22.22.2"), QStringLiteral("v20.19.0")})
            index.append(QJsonObject {{QStringLiteral("version"), v}, {QStringLiteral("files"), QJsonArray {QStringLiteral("win-x64-zip")}}});
        serve(QUrl(indexUrl), QJsonDocument(index).toJson());
        serve(QUrl(baseUrl + QLatin1Char('/') + version + QLatin1Char('/') + zipName), zip);
        serve(QUrl(baseUrl + QLatin1Char('/') + version + QStringLiteral("/SHASUMS256.txt")),
              QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex() + "  " + zipName.toUtf8() + "\n");

        shell->ui->switchPage(Page::Dashboard);
        QVERIFY(press(shell->button(Page::Dashboard, QStringLiteral("脚本安装便携版Node.js(镜像源)"))));
        QTRY_VERIFY_WITH_TIMEOUT((window = scriptWindow()) != 0, kWait);
        // Its last line runs node by name, which PowerShell cannot under Wine 8 (see the installer
        // below): there the window ends in that error instead of the question before it closes.
        const QString nodeScreen = finishScriptWindow(window, QStringLiteral("Node.js 环境准备完成！"));
        writeFile(work(QStringLiteral("node-window.txt")), nodeScreen.toUtf8());
        QVERIFY2(nodeScreen.contains(QStringLiteral("[OK] Node.js %1 安装成功").arg(version)), qPrintable(nodeScreen));
        QVERIFY2(nodeScreen.contains(QStringLiteral("Node.js 环境准备完成！")), qPrintable(nodeScreen));
        QTRY_VERIFY_WITH_TIMEOUT(shell->ui->logLines.contains(QStringLiteral("[提示] 脚本执行完毕，环境状态已刷新")), kWait);
        portable = QDir::toNativeSeparators(qEnvironmentVariable("LOCALAPPDATA") + QStringLiteral("/Quorvane/deps/portable-node"));
        QVERIFY2(QFileInfo::exists(portable + QStringLiteral("\\node.exe")), qPrintable(portable));
        QVERIFY2(storedUserPath().contains(portable, Qt::CaseInsensitive), qPrintable(storedUserPath()));
        QVERIFY2(!startPath.contains(portable, Qt::CaseInsensitive), "the program's own PATH was stale to begin with");
        QCOMPARE(qs(envStatus().NodeVersion), journeyEnv("QV_JOURNEY_NODE_VERSION"));
        QCOMPARE(qs(envStatus().NpmVersion), journeyEnv("QV_JOURNEY_NPM_VERSION"));
        QCOMPARE(dashboardValue(*shell, QStringLiteral("node")), journeyEnv("QV_JOURNEY_NODE_VERSION"));
        waitIdle();
        steps.done(*shell, QStringLiteral("2-node"), QStringLiteral("portable Node.js through the mirror, found on the stored Path"));
    }

    // 3. npm pointed at the private registry with npm config set, as a user would; then the one-click install.
    void oneClickInstall()
    {
        QVERIFY2(shell != nullptr, "the journey runs its steps in order");
        const QString registry = journeyEnv("QV_JOURNEY_REGISTRY");
        const Output set = runHidden("npm", {"config", "set", "registry", ss(registry)});
        QVERIFY2(!set.err, qPrintable(qs(set.err.text()) + QLatin1Char(' ') + qs(set.bytes)));
        const Output get = runHidden("npm", {"config", "get", "registry"});
        QVERIFY2(registryAddressIn(qs(get.bytes)) == QUrl(registry), qPrintable(qs(set.bytes) + QStringLiteral(" / ") + qs(get.bytes)));
        // The hosted installer's stand-in. Test only: PowerShell under Wine 8 finds no program by
        // name (.NET 10.0.9 and later hand the search pattern, in DOS wildcards, to
        // NtQueryDirectoryFile, and Wine 8 matches those literally), so it looks npm up itself.
        const QByteArray installer = "Write-Output 'Quorvane installer: npm install -g quorvane'\r\n"
                                     "$npm = @($env:Path.Split(';') | Where-Object { $_ } | ForEach-Object { Join-Path $_ 'npm.cmd' } |\r\n"
                                     "    Where-Object { Test-Path -LiteralPath $_ })[0]\r\n"
                                     "& $npm install -g quorvane --no-fund --no-audit\r\n"
                                     "if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }\r\n"
                                     "Write-Output 'Quorvane installer: done'\r\n";
        const std::string url = homeInstallScriptURL(); // the address the product ships with
        serve(QUrl(qs(url)), installer);
        setHomeInstallScriptForTest(url, QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex().toStdString());
        shell->ui->switchPage(Page::Home);
        QVERIFY(press(shell->find<QPushButton>(Page::Home, QStringLiteral("installBtn"))));
        QTRY_VERIFY_WITH_TIMEOUT(shell->ui->homeLogLines.contains(QStringLiteral("[首页] 脚本已结束")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!shell->ui->homeInstalling, kWait);
        const QStringList& lines = shell->ui->homeLogLines;
        const qsizetype first = lines.indexOf(QStringLiteral("Quorvane installer: npm install -g quorvane"));
        const qsizetype added = lines.indexOf(QRegularExpression(QStringLiteral("added \\d+ packages? in .*")));
        const qsizetype last = lines.indexOf(QStringLiteral("Quorvane installer: done"));
        QVERIFY2(first > 0 && first < added && added < last, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(shell->toastsShown().contains(QStringLiteral("安装完成")), qPrintable(shell->toastsShown().join(QLatin1Char(','))));
        QCOMPARE(qs(envStatus().QuorvaneVersion), QStringLiteral("2.5.0"));
        QCOMPARE(homeQuorvane(*shell), QStringLiteral("v2.5.0"));
        setHomeInstallScriptForTest({}, {});
        waitIdle();
        steps.done(*shell, QStringLiteral("3-installed"), QStringLiteral("one-click install: installer script, npm from the private registry"));
    }

    // 4. The environment doctor on what this machine really is.
    void environmentDoctor()
    {
        QVERIFY2(shell != nullptr, "the journey runs its steps in order");
        shell->ui->switchPage(Page::Dashboard);
        const qsizetype before = shell->ui->logLines.size();
        QVERIFY(press(shell->find<QPushButton>(Page::Dashboard, QStringLiteral("doctorRunBtn"))));
        const auto doctorDone = [&] {
            for (qsizetype i = before; i < shell->ui->logLines.size(); ++i)
                if (shell->ui->logLines[i].startsWith(QStringLiteral("[检测] 环境诊断完成"))) return shell->ui->logLines[i];
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!doctorDone().isEmpty(), kWait);
        QStringList seen;
        const auto rowPart = [&](const QString& key, const QString& part) {
            auto* row = shell->find<QWidget>(Page::Dashboard, QStringLiteral("doctor_") + key);
            auto* label = row ? row->findChild<QLabel*>(part) : nullptr;
            return label ? label->text() : QString();
        };
        for (const QString& key : {QStringLiteral("node"), QStringLiteral("npmPath"), QStringLiteral("quorvane"),
                                   QStringLiteral("powershellPolicy"), QStringLiteral("pwshPolicy"), QStringLiteral("proxy"),
                                   QStringLiteral("registry")})
            seen << QStringLiteral("%1: %2 %3").arg(key, rowPart(key, QStringLiteral("state")), rowPart(key, QStringLiteral("summary")));
        writeFile(work(QStringLiteral("doctor.txt")), seen.join(QLatin1Char('\n')).toUtf8());
        QCOMPARE(doctorDone(), QStringLiteral("[检测] 环境诊断完成：通过 7 项，警告 0 项，失败 0 项"));
        QTRY_VERIFY(shell->find<QPushButton>(Page::Dashboard, QStringLiteral("doctorRunBtn"))->isEnabled());
        waitIdle();
        steps.done(*shell, QStringLiteral("4-doctor"), QStringLiteral("环境诊断: every row as the machine is"));
    }

    QString offer(Page page) const
    {
        auto* b = shell->find<QPushButton>(page, QStringLiteral("updateBtn"));
        return b && b->isVisibleTo(shell->page(page)) ? b->text() : QString();
    }

    // 5. A newer release on the registry, offered after 刷新; the update meets a registry that
    // refuses connections (npm pointed at a closed port): the page says why and its button
    // opens the speed test.
    void failedUpdate()
    {
        QVERIFY2(shell != nullptr, "the journey runs its steps in order");
        writeFile(work(QStringLiteral("publish-request")), "2.6.0");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work(QStringLiteral("published-2.6.0"))), kWait);
        shell->ui->switchPage(Page::Dashboard);
        QVERIFY(press(shell->button(Page::Dashboard, QStringLiteral("刷新"))));
        QTRY_COMPARE_WITH_TIMEOUT(offer(Page::Dashboard), QStringLiteral("更新到 v2.6.0"), kWait);
        QCOMPARE(offer(Page::Home), QStringLiteral("更新到 v2.6.0"));

        const QString registry = journeyEnv("QV_JOURNEY_REGISTRY");
        const auto npmConfig = [](const Args& args) {
            const Output out = runHidden("npm", args);
            QVERIFY2(!out.err, qPrintable(qs(out.err.text()) + QLatin1Char(' ') + qs(out.bytes)));
        };
        const auto setRegistry = [&](const QString& url) { npmConfig({"config", "set", "registry", ss(url)}); };
        // No retries: npm would otherwise try the closed port for a minute before it gives up.
        npmConfig({"config", "set", "fetch-retries", "0"});
        setRegistry(QStringLiteral("http://127.0.0.1:%1/").arg(journeyEnv("QV_JOURNEY_CLOSED_PORT")));
        shell->ui->switchPage(Page::Home);
        QVERIFY(press(shell->find<QPushButton>(Page::Home, QStringLiteral("updateBtn"))));
        QTRY_VERIFY_WITH_TIMEOUT(shell->ui->logLines.contains(QStringLiteral("[更新] 更新失败: exit status 1")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!shell->ui->homeInstalling, kWait);
        setRegistry(registry);
        npmConfig({"config", "delete", "fetch-retries"});
        const QStringList& lines = shell->ui->homeLogLines;
        writeFile(work(QStringLiteral("update-failed.txt")), lines.join(QLatin1Char('\n')).toUtf8());
        const QString end = lines.mid(lines.size() - 3).join(QLatin1Char('\n')); // npm's stack is long
        QVERIFY2(lines.join(QLatin1Char('\n')).contains(QStringLiteral("ECONNREFUSED")), qPrintable(end));
        const qsizetype cause = lines.indexOf(QRegularExpression(QStringLiteral("\\[原因\\] 连接 npm 源失败.*")));
        QVERIFY2(cause > 0, qPrintable(end));
        QVERIFY2(lines.value(cause - 1).startsWith(QStringLiteral("[错误] npm 退出码非 0: ")), qPrintable(end));
        QVERIFY2(lines.value(cause + 1).startsWith(QStringLiteral("[建议] ")), qPrintable(end));
        QVERIFY(shell->ui->logLines.contains(lines[cause]));
        auto* remedy = shell->find<QPushButton>(Page::Home, QStringLiteral("remedyBtn"));
        QVERIFY(remedy);
        QCOMPARE(remedy->text(), QStringLiteral("前往测速"));
        showInItsPage(remedy);
        waitIdle();
        QTest::qWait(2500); // the toast "更新失败" has gone from the picture
        steps.done(*shell, QStringLiteral("5-update-failed"), QStringLiteral("更新 with npm's registry refusing: why, and 前往测速"));
        QVERIFY(press(remedy));
        QCOMPARE(shell->ui->content->currentIndex(), pageIndex(Page::Settings));
        QCOMPARE(qs(envStatus().QuorvaneVersion), QStringLiteral("2.5.0"));
    }

    // 6. The same update again, with the registry back: installed by the real npm.
    void update()
    {
        QVERIFY2(shell != nullptr, "the journey runs its steps in order");
        shell->ui->switchPage(Page::Dashboard);
        QVERIFY(press(shell->button(Page::Dashboard, QStringLiteral("刷新"))));
        QTRY_COMPARE_WITH_TIMEOUT(offer(Page::Dashboard), QStringLiteral("更新到 v2.6.0"), kWait);
        QCOMPARE(offer(Page::Home), QStringLiteral("更新到 v2.6.0"));
        shell->ui->switchPage(Page::Home);
        QVERIFY(press(shell->find<QPushButton>(Page::Home, QStringLiteral("updateBtn"))));
        QTRY_VERIFY_WITH_TIMEOUT(shell->ui->logLines.contains(QStringLiteral("[更新] 更新完成，当前版本 v2.6.0")), kWait);
        QVERIFY2(shell->ui->homeLogLines.indexOf(QRegularExpression(QStringLiteral("changed \\d+ packages? in .*"))) > 0,
                 qPrintable(shell->ui->homeLogLines.join(QLatin1Char('\n'))));
        QCOMPARE(homeQuorvane(*shell), QStringLiteral("v2.6.0"));
        QVERIFY(!shell->find<QPushButton>(Page::Home, QStringLiteral("remedyBtn")));
        // The diagnosis of step 4 saw 2.5.0: it is shown as from before.
        QTRY_VERIFY(shell->find<QLabel>(Page::Dashboard, QStringLiteral("doctorOutdated")));
        QTRY_VERIFY_WITH_TIMEOUT(offer(Page::Home).isEmpty(), kWait);
        waitIdle();
        steps.done(*shell, QStringLiteral("6-updated"), QStringLiteral("更新到 v2.6.0 offered and run by npm"));
    }

private:
    // Runs 环境诊断 and returns its last line, once every row is in.
    QString diagnose()
    {
        shell->ui->switchPage(Page::Dashboard);
        const qsizetype before = shell->ui->logLines.size();
        QPushButton* run = nullptr;
        QElapsedTimer ready;
        ready.start();
        while (!((run = shell->find<QPushButton>(Page::Dashboard, QStringLiteral("doctorRunBtn"))) && run->isEnabled()) &&
               ready.elapsed() < kWait)
            QTest::qWait(100);
        if (!press(run)) return QStringLiteral("(could not start)");
        QString done;
        QElapsedTimer clock;
        clock.start();
        while (done.isEmpty() && clock.elapsed() < kWait) {
            for (qsizetype i = before; i < shell->ui->logLines.size(); ++i)
                if (shell->ui->logLines[i].startsWith(QStringLiteral("[检测] 环境诊断完成"))) done = shell->ui->logLines[i];
            QTest::qWait(200);
        }
        return done;
    }
    QString doctorRow(const QString& key, const QString& part) const
    {
        auto* row = shell->find<QWidget>(Page::Dashboard, QStringLiteral("doctor_") + key);
        auto* label = row ? row->findChild<QLabel*>(part) : nullptr;
        return label ? label->text() : QString();
    }
    QPushButton* doctorFix(const QString& key) const
    {
        auto* row = shell->find<QWidget>(Page::Dashboard, QStringLiteral("doctor_") + key);
        return row ? row->findChild<QPushButton*>(QStringLiteral("fixBtn")) : nullptr;
    }

private Q_SLOTS:
    // 6b. A proxy tool sets Windows' system proxy, the only way to the registry here; npm does not
    // use it. The speed test says so instead of reporting a registry npm cannot reach; 环境诊断's
    // 网络代理 row fails and its fix points npm at that proxy, after which the update runs through
    // it. Then npm's proxy is a closed port: the row names it and its fix removes it.
    void proxies()
    {
        QVERIFY2(shell != nullptr, "the journey runs its steps in order");
        const QString proxied = journeyEnv("QV_JOURNEY_PROXIED_REGISTRY");
        const QString system = QStringLiteral("http://127.0.0.1:%1").arg(journeyEnv("QV_JOURNEY_PROXY_PORT"));
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(journeyEnv("QV_JOURNEY_CLOSED_PORT"));
        // npm's answer (its last line: Wine's cmd echoes the first line of npm.cmd before it), or
        // what went wrong, which then fails the comparison that follows.
        const auto npmConfig = [](const Args& args) {
            const Output out = runHidden("npm", args);
            if (out.err) return QStringLiteral("(npm failed: %1 %2)").arg(qs(out.err.text()), qs(out.bytes));
            return qs(out.bytes).trimmed().split(QLatin1Char('\n')).last().trimmed();
        };
        // npm here has nothing but its own settings: no proxy variable either.
        const QByteArray standin = qgetenv("HTTPS_PROXY");
        qunsetenv("HTTPS_PROXY");
        QVERIFY(!npmConfig({"config", "set", "registry", ss(proxied)}).startsWith(QStringLiteral("(npm failed")));
        setSystemProxy(system.mid(7));

        // 测速 goes the way npm goes: directly, where the registry's name resolves nowhere.
        setSpeedTargetsForTest({QUrl(proxied)}, std::chrono::milliseconds(8000));
        shell->ui->switchPage(Page::Settings);
        QVERIFY(press(shell->find<QPushButton>(Page::Settings, QStringLiteral("speedTestBtn"))));
        RegistrySpeedTest* test = shell->ui->speedTester();
        QTRY_VERIFY_WITH_TIMEOUT(!test->running() && !test->results().isEmpty() && test->results()[0], kWait);
        QVERIFY2(!test->results()[0]->ok, "the registry must not read as reachable for npm");
        QVERIFY2(test->note().contains(QStringLiteral("npm 不使用系统代理 ") + system), qPrintable(test->note()));
        setSpeedTargetsForTest({});

        QVERIFY(diagnose().startsWith(QStringLiteral("[检测] 环境诊断完成")));
        const QString failing = doctorRow(QStringLiteral("proxy"), QStringLiteral("summary"));
        writeFile(work(QStringLiteral("proxy-row.txt")), failing.toUtf8());
        QCOMPARE(doctorRow(QStringLiteral("proxy"), QStringLiteral("state")), QStringLiteral("失败"));
        QVERIFY2(failing.contains(QStringLiteral("经系统代理 ") + system), qPrintable(failing));
        QCOMPARE(doctorRow(QStringLiteral("registry"), QStringLiteral("state")), QStringLiteral("失败"));
        QPushButton* fix = doctorFix(QStringLiteral("proxy"));
        QVERIFY(fix);
        QCOMPARE(fix->text(), QStringLiteral("让 npm 使用系统代理"));
        showInItsPage(fix);
        waitIdle();
        steps.done(*shell, QStringLiteral("6b-proxy"), QStringLiteral("网络代理: npm ignores the system proxy, the only way here"));

        QStringList asked;
        answerNextQuestion(QStringLiteral("是"), &asked);
        QVERIFY(press(fix));
        QTRY_COMPARE_WITH_TIMEOUT(npmConfig({"config", "get", "https-proxy"}), system, kWait);
        QCOMPARE(npmConfig({"config", "get", "proxy"}), system);
        QVERIFY2(asked.value(1).contains(QStringLiteral("npm config set proxy ") + system), qPrintable(asked.join('|')));
        // The diagnosis that follows the fix goes through npm's new proxy.
        QTRY_COMPARE_WITH_TIMEOUT(doctorRow(QStringLiteral("proxy"), QStringLiteral("state")), QStringLiteral("通过"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(doctorRow(QStringLiteral("registry"), QStringLiteral("state")), QStringLiteral("通过"), kWait);

        // npm install -g through the proxy: the update to a new release, offered by the look-up
        // that now goes npm's way too.
        writeFile(work(QStringLiteral("publish-request")), "2.7.0");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work(QStringLiteral("published-2.7.0"))), kWait);
        // (pressed once: a try macro evaluates its expression again after it has held)
        const auto refresh = [this] { return shell->button(Page::Dashboard, QStringLiteral("刷新")); };
        QTRY_VERIFY_WITH_TIMEOUT(refresh() && refresh()->isEnabled(), kWait);
        QVERIFY(press(refresh()));
        QTRY_COMPARE_WITH_TIMEOUT(offer(Page::Home), QStringLiteral("更新到 v2.7.0"), kWait);
        shell->ui->switchPage(Page::Home);
        QVERIFY(press(shell->find<QPushButton>(Page::Home, QStringLiteral("updateBtn"))));
        QTRY_VERIFY_WITH_TIMEOUT(shell->ui->logLines.contains(QStringLiteral("[更新] 更新完成，当前版本 v2.7.0")), kWait);
        QVERIFY2(readAll(work(QStringLiteral("forward.log"))).contains("quorvane-2.7.0.tgz"),
                 "npm fetched the package through the proxy");

        // The proxy tool closed, npm still pointed at it.
        QVERIFY(!npmConfig({"config", "set", "proxy", ss(closed)}).startsWith(QStringLiteral("(npm failed")));
        QVERIFY(!npmConfig({"config", "set", "https-proxy", ss(closed)}).startsWith(QStringLiteral("(npm failed")));
        QVERIFY(diagnose().startsWith(QStringLiteral("[检测] 环境诊断完成")));
        const QString dead = doctorRow(QStringLiteral("proxy"), QStringLiteral("summary"));
        QCOMPARE(doctorRow(QStringLiteral("proxy"), QStringLiteral("state")), QStringLiteral("失败"));
        QVERIFY2(dead.contains(closed) && dead.contains(QStringLiteral("没有响应")), qPrintable(dead));
        fix = doctorFix(QStringLiteral("proxy"));
        QVERIFY(fix);
        QCOMPARE(fix->text(), QStringLiteral("移除 npm 的代理"));
        asked.clear();
        answerNextQuestion(QStringLiteral("是"), &asked);
        QVERIFY(press(fix));
        QTRY_COMPARE_WITH_TIMEOUT(npmConfig({"config", "get", "proxy"}), QStringLiteral("null"), kWait);
        QCOMPARE(npmConfig({"config", "get", "https-proxy"}), QStringLiteral("null"));
        // Directly again, and the system proxy still the only way: the first finding once more.
        QTRY_VERIFY_WITH_TIMEOUT(doctorRow(QStringLiteral("proxy"), QStringLiteral("summary")).contains(QStringLiteral("经系统代理 ")),
                                 kWait);

        setSystemProxy({});
        QVERIFY(!npmConfig({"config", "set", "registry", ss(journeyEnv("QV_JOURNEY_REGISTRY"))}).startsWith(QStringLiteral("(npm failed")));
        qputenv("HTTPS_PROXY", standin);
        waitIdle();
    }

    // 7. 彻底卸载, answered 是: the removal meets a real installation.
    void fullRemoval()
    {
        QVERIFY2(shell != nullptr, "the journey runs its steps in order");
        const QString profile = qEnvironmentVariable("USERPROFILE");
        const QStringList data = {profile + QStringLiteral("/.quorvane/sessions/1.json"),
                                  profile + QStringLiteral("/.quorvane-cache/a.bin"),
                                  qEnvironmentVariable("APPDATA") + QStringLiteral("/Quorvane/state.json")};
        for (const QString& f : data) writeFile(QDir::toNativeSeparators(f), "{}");
        writeFile(work(QStringLiteral("fakes/schtasks.out")), "\"\\QuorvaneUpdate\",\"N/A\",\"Ready\"\r\n\"\\Other\",\"N/A\",\"Ready\"\r\n");
        shell->ui->switchPage(Page::Dashboard);
        QStringList asked;
        answerNextQuestion(QStringLiteral("是"), &asked);
        QVERIFY(press(shell->button(Page::Dashboard, QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)"))));
        QCOMPARE(asked.value(0), QStringLiteral("确认卸载"));
        QTRY_VERIFY_WITH_TIMEOUT((window = scriptWindow()) != 0, kWait);
        const QString removeScreen = finishScriptWindow(window, QStringLiteral("所有主要残留已被清理。"));
        writeFile(work(QStringLiteral("removal-window.txt")), removeScreen.toUtf8());
        QVERIFY2(removeScreen.contains(QStringLiteral("所有主要残留已被清理。")), qPrintable(removeScreen));
        QTRY_COMPARE_WITH_TIMEOUT(shell->ui->logLines.count(QStringLiteral("[提示] 脚本执行完毕，环境状态已刷新")), 2, kWait);
        QVERIFY2(!QFileInfo::exists(portable), qPrintable(portable));
        for (const QString& f : data) QVERIFY2(!QFileInfo::exists(QFileInfo(f).absolutePath()), qPrintable(f));
        // The removal finds schtasks and winget by name, which PowerShell cannot under Wine 8 (see
        // the installer above): then it calls neither and says so, and ps.uninstallquorvane proves
        // the calls with PowerShell 7 on Linux. Where it can, they are exactly these.
        const QStringList calls = QString::fromUtf8(readAll(work(QStringLiteral("fakes/calls.log"))))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (calls.isEmpty()) {
            QVERIFY2(removeScreen.contains(QStringLiteral("winget 未安装，跳过")), qPrintable(removeScreen));
        } else {
            QCOMPARE(calls, (QStringList {
                                QStringLiteral("schtasks [/Query] [/FO] [CSV] [/NH]"),
                                QStringLiteral("schtasks [/Delete] [/TN] [\\QuorvaneUpdate] [/F]"),
                                QStringLiteral("winget [uninstall] [--id] [OpenJS.NodeJS] [--silent] [--accept-source-agreements]"),
                                QStringLiteral("winget [uninstall] [--id] [OpenJS.NodeJS.LTS] [--silent] [--accept-source-agreements]"),
                            }));
            QVERIFY2(removeScreen.contains(QStringLiteral("已删除任务: \\QuorvaneUpdate")), qPrintable(removeScreen));
        }
        QVERIFY(!envStatus().NodeInstalled && !envStatus().NpmInstalled && !envStatus().QuorvaneInstalled);
        for (const QString& tool : {QStringLiteral("node"), QStringLiteral("npm"), QStringLiteral("quorvane")})
            QCOMPARE(dashboardValue(*shell, tool), QStringLiteral("未安装"));
        // The home page is rebuilt in the turn after the dashboard.
        QTRY_COMPARE_WITH_TIMEOUT(homeQuorvane(*shell), QStringLiteral("未安装"), kWait);
        // The rows that passed before the removal are not presented as this machine's state.
        auto* outdated = shell->find<QLabel>(Page::Dashboard, QStringLiteral("doctorOutdated"));
        QVERIFY(outdated);
        QCOMPARE(outdated->text(), QStringLiteral("以下为上次诊断结果（环境已变化，请重新诊断）"));
        waitIdle();
        showInItsPage(outdated);
        steps.done(*shell, QStringLiteral("7-removed"), QStringLiteral("彻底卸载: the data folders gone, 未安装 again"));
    }

    void cleanupTestCase() { shell.reset(); }
};

QTEST_MAIN(JourneyTest)
#include "journey_test.moc"
