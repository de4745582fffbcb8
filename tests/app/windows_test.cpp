// What only Windows does, on real windows of the Windows platform: the network's libraries loaded
// on first use, start-up under the Windows profile, the installer run by a real Windows
// `powershell`, script windows with their own console, and placement of the main window through
// user32.
#include "testsupport.h"
#include "widgets/toast.h"

#include "core/install/installer.h"
#include "core/settings/manager_config.h"

#include <QFileInfo>
#include <QLabel>
#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <windows.h>

#include <functional>

using namespace qv;
using namespace qv::test;

namespace {

HWND hwndOf(QWidget* w) { return reinterpret_cast<HWND>(w->winId()); }

bool topmost(HWND h) { return (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

HWND findByTitle(const QString& title)
{
    return FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(title.utf16()));
}

QStringList toasts(const Shell& shell)
{
    return shell.toastsShown();
}

QStringList linesOf(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

constexpr int kWait = 30000;

// Takes the client's credentials, then ends when the server hangs up.
bool tlsHandshakeWithAServerThatHangsUp()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) return false;
    QObject::connect(&server, &QTcpServer::newConnection, &server,
                     [&server] { server.nextPendingConnection()->disconnectFromHost(); });
    QSslSocket socket;
    QSignalSpy ended(&socket, &QAbstractSocket::disconnected);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
    return ended.wait(kWait);
}

// openssl genrsa -traditional -aes128 -passout pass:secret 512
constexpr QByteArrayView kEncryptedKey = R"(-----BEGIN RSA PRIVATE KEY-----
Proc-Type: 4,ENCRYPTED
DEK-Info: AES-128-CBC,E7D340F83D30B177CBBC78E17A36461B

u0EpBh5jYsO4MWqlhkEsDtw5m7ThTHO4HTbUmtK1DRt4gkuTy4GylyJ9FuQnm0cy
7ktJWYmFekwYAeCJHdrqAFV8Sukift3ZooFecLKFwhHtX8wyQ33hAcdngrQXXD+q
qxBk2Ab8g4wUX3DpwTztCCagiBWdUO8Z9qpcejAtQUD1eBZdDMbU1pqqEDidYz2n
iGyLBGqd3ss+1J3LlZvzWezFJY83PYn3DSfwrWkisA3xjhjIyxkCu/NqF01GtEaz
LrcixW6bAwa+KAAFRDYaQRfJVdqVooXJxLt3eZIMKylAGh4efw5XCdkZtGGroI3q
+xQVElNPwDe0O2GDrjhj0MHskwdc3P3KgdD0QMkdQQywKdKtloLeFRobC1K28f6y
22WpVJPqUoTktRmTS3KRW20QDWGqtDmyWf9ZJ1fU/i4=
-----END RSA PRIVATE KEY-----
)";

} // namespace

class WindowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First, while nothing has gone to the network: its libraries are not loaded at start, and
    // each loads and works when it is first needed.
    void networkLibrariesLoadOnFirstUse()
    {
        struct Case {
            const wchar_t* dll;
            std::function<bool()> firstUse;
        };
        const std::vector<Case> cases = {
            {L"crypt32.dll", [] { return !QSslConfiguration::systemCaCertificates().isEmpty(); }},
            {L"secur32.dll", [] { return tlsHandshakeWithAServerThatHangsUp(); }},
            {L"bcrypt.dll",
             [] {
                 return !QSslKey(kEncryptedKey.toByteArray(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, "secret").isNull();
             }},
            {L"winhttp.dll",
             [] {
                 const QUrl url(QStringLiteral("http://127.0.0.1/"));
                 return !QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)).isEmpty();
             }},
        };
        for (const Case& c : cases)
            QVERIFY2(!GetModuleHandleW(c.dll), qPrintable(QString::fromWCharArray(c.dll) + QStringLiteral(" loaded")));
        for (const Case& c : cases) {
            QVERIFY2(c.firstUse(), qPrintable(QString::fromWCharArray(c.dll)));
            QVERIFY2(GetModuleHandleW(c.dll), qPrintable(QString::fromWCharArray(c.dll) + QStringLiteral(" not loaded")));
        }
    }

    void startupWritesDefaultsUnderTheWindowsProfile()
    {
        Sandbox sb;
        const LoadResult loaded = LoadConfig();
        QVERIFY2(!loaded.err, loaded.err.text().c_str());
        const QString profile = QDir::toNativeSeparators(sb.profile());
        const QString file = profile + QStringLiteral("\\.quorvane\\quorvane-manager.json");
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QCOMPARE(qs(loaded.cfg.Settings.ConfigDir), profile + QStringLiteral("\\.quorvane"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes, QByteArray::fromStdString(encodeConfig(DefaultConfig())));
        QVERIFY(bytes.contains(QString(profile).replace(QStringLiteral("\\"), QStringLiteral("\\\\")).toUtf8()));

        // Nothing installed: detection ends and the home page leaves its loading view.
        Shell shell(loaded.cfg);
        QVERIFY(shell.page(0)->findChild<QWidget*>(QStringLiteral("homeLoading")));
        startDetection(*shell.ui);
        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->envReady, kWait);
        QTRY_VERIFY(shell.page(0)->findChild<QWidget*>(QStringLiteral("homeContent")));
        QVERIFY(!shell.page(0)->findChild<QWidget*>(QStringLiteral("homeLoading")));
        QVERIFY(!shell.ui->envStatus.QuorvaneInstalled);
        QVERIFY(!shell.ui->envStatus.PwshInstalled);
    }

    void installerRunsAWindowsPowershell()
    {
        Sandbox sb;
        sb.fakeProgram(QStringLiteral("powershell"), QByteArrayLiteral("out1\r\n\xe4\xb8\xad\xe6\x96\x87\xe8\xbe\x93\xe5\x87\xba\r\ntail"));
        sb.fakeProgram(QStringLiteral("quorvane"), "Quorvane 2.5.0 (abc1234)\r\n"); // what the installer leaves
        Shell shell;
        shell.ui->envReady = true;
        shell.ui->rebuild(Page::Home);
        const HWND h = hwndOf(shell.window.get());

        QTest::mouseClick(shell.find<QPushButton>(0, QStringLiteral("installBtn")), Qt::LeftButton);
        // PowerShell is started beside the event loop; the run begins once it has.
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeStarting, kWait);
        QVERIFY(shell.ui->homeInstalling);
        QVERIFY2(topmost(h), "kept on top while the installer runs");

        // The run ends, with its toast, after the detection that follows has found Quorvane.
        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->homeLogLines.contains(QStringLiteral("[首页] 脚本已结束")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, kWait);
        QVERIFY(toasts(shell).contains(QStringLiteral("安装完成")));
        const QStringList want = {QStringLiteral("[首页] 准备执行脚本: ") + qs(homeInstallScriptURL()),
                                  QStringLiteral("[首页] powershell 已启动，正在下载并执行脚本..."),
                                  QStringLiteral("out1"),
                                  QStringLiteral("中文输出"),
                                  QStringLiteral("tail"),
                                  QStringLiteral("[首页] 脚本已结束")};
        QCOMPARE(shell.ui->homeLogLines, want);
        QVERIFY(!topmost(h));
        QTRY_VERIFY(IsIconic(h));

        // The installer is the first call, with the exact arguments; detection follows.
        const QStringList calls = sb.fakeCalls();
        QVERIFY(!calls.isEmpty());
        QString expected = QStringLiteral("powershell");
        for (const std::string& a : homeInstallArgs()) expected += QStringLiteral(" [") + qs(a) + QLatin1Char(']');
        QCOMPARE(calls.first(), expected);
        QCOMPARE(linesOf(QDir(sb.fakeDir()).filePath(QStringLiteral("powershell.console"))).value(0), QStringLiteral("no"));
    }

    void scriptActionsOpenTheirOwnConsole_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("portable Node.js") << QStringLiteral("脚本安装便携版Node.js(镜像源)");
        QTest::newRow("full removal") << QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)");
    }
    void scriptActionsOpenTheirOwnConsole()
    {
        QFETCH(QString, button);
        Sandbox sb;
        sb.fakeProgram(QStringLiteral("pwsh"));
        setConfirmHandler([](const QString&, const QString&) { return true; });
        Shell shell;
        shell.ui->switchPage(Page::Dashboard);
        QWidget* dashboard = shell.page(1);
        shell.button(1, button)->click();

        // The fake answers at once, so its window closes and the status is detected again.
        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->logLines.contains(QStringLiteral("[提示] 脚本执行完毕，环境状态已刷新")), kWait);
        QTRY_VERIFY(shell.page(1) != dashboard);
        // The settings page's hidden registry query ran too; only the script has a console.
        QStringList pwshCalls;
        for (const QString& c : sb.fakeCalls())
            if (c.startsWith(QStringLiteral("pwsh "))) pwshCalls << c;
        const QStringList consoles = linesOf(QDir(sb.fakeDir()).filePath(QStringLiteral("pwsh.console")));
        QCOMPARE(consoles.size(), pwshCalls.size());
        int scripts = 0;
        for (qsizetype i = 0; i < pwshCalls.size(); ++i) {
            const bool script =
                pwshCalls[i].startsWith(QStringLiteral("pwsh [-NoExit] [-ExecutionPolicy] [Bypass] [-Command] [& '"));
            scripts += script ? 1 : 0;
            QCOMPARE(consoles[i], script ? QStringLiteral("yes") : QStringLiteral("no"));
        }
        QCOMPARE(scripts, 1);
        setConfirmHandler(nullptr);
    }

    void placementThroughUser32()
    {
        Sandbox sb;
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(shell.window.get()));
        const HWND h = hwndOf(shell.window.get());
        QCOMPARE(findByTitle(kWindowTitle), h);

        shell.ui->setWindowTopMost(true);
        QVERIFY(topmost(h));
        shell.ui->setWindowTopMost(false);
        QVERIFY(!topmost(h));
        QVERIFY(IsWindowVisible(h));

        shell.ui->setWindowTopMost(true);
        shell.ui->minimizeWindow();
        QTRY_VERIFY(IsIconic(h));
        QTRY_VERIFY(shell.window->isMinimized());
        shell.ui->setWindowTopMost(false);
        QVERIFY(!topmost(h));
        QVERIFY(IsIconic(h));
    }

    void windowWithAnotherTitleIsLeftAlone()
    {
        Sandbox sb;
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(shell.window.get()));
        shell.window->setWindowTitle(kWindowTitle + QStringLiteral(" "));
        const HWND h = hwndOf(shell.window.get());
        QTRY_COMPARE(findByTitle(kWindowTitle + QStringLiteral(" ")), h);
        shell.ui->setWindowTopMost(true);
        shell.ui->minimizeWindow();
        QVERIFY(!topmost(h));
        QTest::qWait(100);
        QVERIFY(!IsIconic(h));
    }
};

QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
