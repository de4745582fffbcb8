// Quorvane's newest release against loopback registries, its update on the home page's runner with
// a compiled fake npm, and a run whose program is slow to start. Runs natively and under Wine.
#include "fake_registry.h"
#include "pages/home/home_run.h"
#include "services/latest_version.h"
#include "testsupport.h"
#include "widgets/toast.h"

#include <QLabel>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <condition_variable>
#include <mutex>

using namespace qv;
using namespace qv::test;
using Mode = FakeRegistry::Mode;

namespace {

// A look-up that gets no answer ends after this long. It stays far below `kWait`, so the "timeout"
// row sees the failure line well before the test gives up.
constexpr std::chrono::milliseconds kShortTimeout{1500};
// Milliseconds. A ceiling and not a delay: the QTRY macros return as soon as their condition
// holds.
constexpr int kWait = 30000;

// The version goes in without the "v"; the pages put that in front, so "2.9.9" is expected on
// screen as "v2.9.9".
EnvStatus installed(const char* version)
{
    EnvStatus env;
    env.QuorvaneInstalled = true;
    env.QuorvaneVersion = version;
    return env;
}

// `latest` is spliced in as raw text with no JSON escaping, so a quote or backslash in it would
// break the document. The "oversized" row searches for the literal "versions":{} written here, so
// the two must be changed together.
QByteArray document(const QByteArray& latest)
{
    return R"({"name":"quorvane","modified":"2026-12-01T00:00:00.000Z","dist-tags":{"latest":")" + latest +
           R"("},"versions":{}})";
}

// Stands in for a finished detection. The fields are set before the rebuilds because the pages are
// built from them; both pages are rebuilt since each of them can carry the update offer.
void ready(Shell& shell, EnvStatus env)
{
    shell.ui->envStatus = std::move(env);
    shell.ui->envReady = true;
    shell.ui->rebuild(Page::Home);
    shell.ui->rebuild(Page::Dashboard);
}

// Picks the update lines out of the activity log in their order. Lines of other origin, such as
// those starting with "[首页]", would otherwise upset the exact comparisons.
QStringList updateLog(const UI& ui)
{
    QStringList out;
    for (const QString& l : ui.logLines)
        if (l.startsWith(QStringLiteral("[更新]"))) out << l;
    return out;
}

QStringList toasts(const Shell& shell)
{
    return shell.toastsShown();
}

// A missing label gives a readable mismatch in QCOMPARE instead of a null dereference.
QString text(QLabel* label) { return label ? label->text() : QStringLiteral("(none)"); }

// isHidden looks at the widget's own state, so a button on a page that is not on display still
// counts as shown.
bool shown(QWidget* w) { return w && !w->isHidden(); }

// The look-ups of this suite go to `url`.
struct LookUpsTo {
    // The registry address is shared by the whole process, so it is replaced for one scope.
    // Declare this after the server whose address it takes: it is then destroyed first, and the
    // address is withdrawn before the server goes.
    explicit LookUpsTo(const QUrl& url, std::chrono::milliseconds timeout = kShortTimeout)
    {
        setLatestRegistryForTest(url, timeout);
    }
    // Runs also when a failed check returns early from the test, so the next test does not inherit
    // the address.
    ~LookUpsTo() { setLatestRegistryForTest(QUrl()); }
};

// Holds a run's start until released, as a slow process start on Windows would.
struct StartGate {
    // The hook captures `this` and is run beside the UI thread, so the object has to outlive the
    // start it holds. `mu` guards both flags. The gate is good for one use: once open it stays
    // open.
    StartGate()
    {
        setHomeRunStartGateForTest([this] {
            std::unique_lock<std::mutex> lock(mu);
            // Set before waiting, so that `reached` tells the test a start is truly in progress
            // and held here.
            entered = true;
            cv.notify_all();
            // The predicate covers a release that came before the wait began, as well as spurious
            // wake-ups. The 30 seconds keep a broken test from hanging for good.
            cv.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
        });
    }
    ~StartGate()
    {
        // Opens the gate before the hook is taken away, so a test that failed before its own
        // release does not leave a start waiting out the full 30 seconds.
        release();
        setHomeRunStartGateForTest({});
    }
    void release()
    {
        // Changing `open` under the mutex closes the gap between the waiter's check and its sleep,
        // in which the notification would be lost.
        std::lock_guard<std::mutex> lock(mu);
        open = true;
        cv.notify_all();
    }
    // Polled from the UI thread while another thread sets the flag, hence the lock.
    bool reached()
    {
        std::lock_guard<std::mutex> lock(mu);
        return entered;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
};

} // namespace

class HomeRunTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lookUpAnswers_data();
    void lookUpAnswers();
    void endlessAnswerStaysSmall();
    void notInstalledAsksNothing();
    void updateRuns_data();
    void updateRuns();
    void failedUpdateIsExplainedOnBothPages_data();
    void failedUpdateIsExplainedOnBothPages();
    void stopEndsTheUpdatesTree();
    void slowStartKeepsTheWindowAnswering();
};

void HomeRunTest::lookUpAnswers_data()
{
    // Stored as an int so that the enum needs no metatype registration; `lookUpAnswers` casts it
    // back.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("offer"); // empty: none shown
    QTest::addColumn<QString>("logLine");

    const auto row = [](const char* name, Mode mode, const QByteArray& body, const char* have, const char* offer,
                        const QString& line) {
        QTest::newRow(name) << static_cast<int>(mode) << body << QString::fromUtf8(have) << QString::fromUtf8(offer) << line;
    };
    // Versions have to be compared number by number: as text "2.10.0" sorts before "2.9.9", and
    // the offer would be missed.
    row("newer", Mode::Answer, document("2.10.0"), "2.9.9", "2.10.0",
        QStringLiteral("[更新] 有新版本 v2.10.0 (已安装 v2.9.9)"));
    row("same", Mode::Answer, document("2.9.9"), "2.9.9", "",
        QStringLiteral("[更新] 已是最新版本: 已安装 v2.9.9，最新 v2.9.9"));
    row("older", Mode::Answer, document("2.9.8"), "2.9.9", "",
        QStringLiteral("[更新] 已是最新版本: 已安装 v2.9.9，最新 v2.9.8"));
    // By semantic versioning a pre-release ranks below its release, so 3.0.0 is newer than
    // 3.0.0-rc.2, and the next row checks the opposite direction.
    row("release after the installed pre-release", Mode::Answer, document("3.0.0"), "3.0.0-rc.2", "3.0.0",
        QStringLiteral("[更新] 有新版本 v3.0.0 (已安装 v3.0.0-rc.2)"));
    row("pre-release of the installed release", Mode::Answer, document("3.0.0-rc.2"), "3.0.0", "",
        QStringLiteral("[更新] 已是最新版本: 已安装 v3.0.0，最新 v3.0.0-rc.2"));
    // Build metadata has no weight in the comparison, so 2.9.9+build.7 equals 2.9.9, yet the log
    // line still shows it in full.
    row("build metadata only", Mode::Answer, document("2.9.9+build.7"), "2.9.9", "",
        QStringLiteral("[更新] 已是最新版本: 已安装 v2.9.9，最新 v2.9.9+build.7"));
    // The detection shortens a long version text: nothing to compare, nothing offered.
    row("installed version unreadable", Mode::Answer, document("3.0.0"), "2.9.9-build-of-the-week...", "",
        QStringLiteral("[更新] 最新版本 v3.0.0，已安装的版本 v2.9.9-build-of-the-week... 无法比较"));
    // A well-formed document that carries another tag: "next" must not be taken in place of
    // "latest".
    row("missing dist-tag", Mode::Answer, R"({"name":"quorvane","dist-tags":{"next":"3.0.0"},"versions":{}})", "2.9.9",
        "", QStringLiteral("[更新] 检查新版本失败: 包文档没有 latest 版本"));
    row("no dist-tags", Mode::Answer, R"({"name":"quorvane"})", "2.9.9", "",
        QStringLiteral("[更新] 检查新版本失败: 包文档没有 latest 版本"));
    // Whatever the registry says goes onto npm's command line: only a version is taken.
    row("not a version", Mode::Answer, document("3.0.0 & calc"), "2.9.9", "",
        QStringLiteral("[更新] 检查新版本失败: latest 版本号无效"));
    // One closing brace is missing. The version could be picked out of the text, but a document
    // that does not parse as a whole is refused.
    row("invalid JSON", Mode::Answer, R"({"name":"quorvane","dist-tags":{"latest":"3.0.0"})", "2.9.9", "",
        QStringLiteral("[更新] 检查新版本失败: 包文档无效"));
    // Valid JSON with an array at the top gets the same message as text that does not parse.
    row("not an object", Mode::Answer, R"(["3.0.0"])", "2.9.9", "", QStringLiteral("[更新] 检查新版本失败: 包文档无效"));
    // The failure rows from here on carry a document naming 3.0.0, which is newer than 2.9.9. If
    // such a body were used in spite of the failure, an offer would appear and the row would fail.
    row("404", Mode::NotFound, document("3.0.0"), "2.9.9", "", QStringLiteral("[更新] 检查新版本失败: HTTP 404"));
    row("500", Mode::ServerError, document("3.0.0"), "2.9.9", "", QStringLiteral("[更新] 检查新版本失败: HTTP 500"));
    row("refused", Mode::Refused, document("3.0.0"), "2.9.9", "", QStringLiteral("[更新] 检查新版本失败: 连接被拒绝"));
    row("cut off", Mode::CutOff, document("3.0.0"), "2.9.9", "", QStringLiteral("[更新] 检查新版本失败: 响应中途断开"));
    row("timeout", Mode::Silent, document("3.0.0"), "2.9.9", "", QStringLiteral("[更新] 检查新版本失败: 超时"));
    // Spaces are legal between JSON tokens, so the document stays valid and only its size is
    // wrong: the spaces alone equal the limit, and the text around them takes it over.
    row("oversized", Mode::Answer, document("3.0.0").replace("\"versions\":{}", "\"versions\":{}" + QByteArray(kLatestMaxAnswer, ' ')),
        "2.9.9", "", QStringLiteral("[更新] 检查新版本失败: 响应过大"));
}

void HomeRunTest::lookUpAnswers()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, body);
    QFETCH(QString, installed);
    QFETCH(QString, offer);
    QFETCH(QString, logLine);

    Sandbox sb;
    FakeRegistry server(static_cast<Mode>(mode));
    server.setBody(body);
    LookUpsTo to(server.url());
    Shell shell;
    // The global qualifier is needed because QFETCH has just declared a local string called
    // `installed`, which hides the helper function.
    ready(shell, ::installed(installed.toUtf8().constData()));
    // A failure also takes back an offer made by an earlier look-up.
    shell.ui->quorvaneLatest = QStringLiteral("99.0.0");
    shell.ui->rebuild(Page::Home);
    shell.ui->rebuild(Page::Dashboard);
    // Looks the button up afresh on each call. A rebuild replaces the page's widgets, so a pointer
    // kept from before it would dangle.
    const auto dashButton = [&shell]() -> QPushButton* {
        QWidget* row = shell.find<QWidget>(Page::Dashboard, QStringLiteral("row_quorvane"));
        return row ? row->findChild<QPushButton*>(QStringLiteral("updateBtn")) : nullptr;
    };
    // Offered before the look-up, unless the installed version cannot be compared.
    QCOMPARE(dashButton() != nullptr, shell.ui->offeredUpdate() == QStringLiteral("99.0.0"));
    // A look-up reports to the activity log and must raise no toast, whether it succeeds or fails;
    // the count is compared again afterwards.
    const qsizetype toastsBefore = toasts(shell).size();

    shell.ui->lookUpLatest();
    // Every row ends in exactly one update line, so its arrival marks the end of the look-up. The
    // next line then compares the wording.
    QTRY_COMPARE_WITH_TIMEOUT(updateLog(*shell.ui).size(), 1, kWait);
    QCOMPARE(updateLog(*shell.ui), QStringList{logLine});
    // A refused connection carries no request, so the server has no path or header to show.
    if (static_cast<Mode>(mode) != Mode::Refused) {
        QCOMPARE(server.lastPath(), QStringLiteral("/quorvane"));
        // This media type asks npm registries for the abbreviated package document, which is much
        // smaller than the full one.
        QVERIFY(server.lastAccept().startsWith("application/vnd.npm.install-v1+json"));
    }
    QCOMPARE(toasts(shell).size(), toastsBefore);

    // The dashboard is rebuilt a turn after the home page.
    QTRY_VERIFY(dashButton() ? dashButton()->text() == QStringLiteral("更新到 v") + offer : offer.isEmpty());
    auto* homeOffer = shell.find<QLabel>(Page::Home, QStringLiteral("updateText"));
    auto* homeButton = shell.find<QPushButton>(Page::Home, QStringLiteral("updateBtn"));
    // Fetched after the wait above, since the rebuild it waits for replaces the row.
    QWidget* dashRow = shell.find<QWidget>(Page::Dashboard, QStringLiteral("row_quorvane"));
    QVERIFY(dashRow);
    auto* dashOffer = dashRow->findChild<QLabel*>(QStringLiteral("updateText"));
    if (offer.isEmpty()) {
        QVERIFY2(!homeOffer && !homeButton && !dashOffer && !dashButton(), qPrintable(text(homeOffer)));
        QVERIFY(shell.ui->offeredUpdate().isEmpty());
    } else {
        QCOMPARE(text(homeOffer), QStringLiteral("有新版本 v") + offer);
        QCOMPARE(text(dashOffer), QStringLiteral("有新版本 v") + offer);
        QVERIFY(homeButton && dashButton());
        QCOMPARE(homeButton->text(), QStringLiteral("更新到 v") + offer);
        QVERIFY(shown(homeButton) && homeButton->isEnabled() && dashButton()->isEnabled());
    }
    // The installed version stays as it was shown.
    QCOMPARE(text(shell.find<QLabel>(Page::Home, QStringLiteral("statusText"))), QStringLiteral("v") + installed);
    QCOMPARE(text(dashRow->findChild<QLabel*>(QStringLiteral("value"))), QStringLiteral("v") + installed);
}

// An answer that never ends is cut off at the limit, read as it comes: what waits unread stays a
// small buffer, and the document kept never passes the limit.
void HomeRunTest::endlessAnswerStaysSmall()
{
#ifdef Q_OS_LINUX
    // The second field of statm is the resident set counted in pages. The factor takes a page as 4
    // KiB, so 1000 pages make 4096000 bytes.
    const auto residentBytes = [] {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly)) return qint64(0);
        return statm.readAll().split(' ').value(1).toLongLong() * 4096;
    };
    const qint64 residentBefore = residentBytes();
#endif
    FakeRegistry server(Mode::Endless);
    LatestVersionCheck check;
    // The spy is attached before the start, so the signal cannot slip past it.
    QSignalSpy finished(&check, &LatestVersionCheck::finished);
    // This test drives the check directly, without the window. The timeout is generous so that
    // size, not time, ends the look-up, and it is still shorter than `kWait`. No proxy is used, so
    // the loopback request does not depend on the machine's settings.
    check.start(server.url(), std::chrono::seconds(20), QNetworkProxy(QNetworkProxy::NoProxy));
    // The reply is a child of the check, which is how the test reaches it. Exactly one means a
    // single request was made.
    const QList<QNetworkReply*> replies = check.findChildren<QNetworkReply*>();
    QCOMPARE(replies.size(), 1);
    qint64 mostWaiting = 0;
    connect(replies[0], &QNetworkReply::readyRead, this,
            [&, reply = replies[0]] { mostWaiting = std::max(mostWaiting, reply->bytesAvailable()); });
    QVERIFY(finished.wait(kWait));
    const auto result = finished.first().first().value<LatestResult>();
    QVERIFY(!result.ok);
    QCOMPARE(result.failure, QStringLiteral("响应过大"));
    // If the answer were left to pile up and read at the end, the bytes waiting here would grow
    // towards the limit.
    QVERIFY2(mostWaiting <= 256 * 1024, qPrintable(QString::number(mostWaiting)));
    // Shows that the stream really went past the limit, so the failure was not reported early for
    // some smaller answer.
    QVERIFY2(server.bytesSent() > kLatestMaxAnswer, qPrintable(QString::number(server.bytesSent())));
#ifdef Q_OS_LINUX
    // The limit and a few buffers, not the stream.
    const qint64 grown = residentBytes() - residentBefore;
    QVERIFY2(grown < 4 * kLatestMaxAnswer, qPrintable(QString::number(grown)));
#endif
}

// A detection that finds no Quorvane asks no registry and offers nothing.
void HomeRunTest::notInstalledAsksNothing()
{
    Sandbox sb;
    FakeRegistry server(Mode::Answer);
    // The server could answer with a valid version, so a request made by mistake would leave
    // traces in the log and the connection count.
    server.setBody(document("3.0.0"));
    LookUpsTo to(server.url());
    Shell shell;
    ready(shell, EnvStatus{});
    // An offer left from an earlier look-up has to be withdrawn as well, although no new look-up
    // is made.
    shell.ui->quorvaneLatest = QStringLiteral("3.0.0");
    shell.ui->lookUpLatest();
    // Nothing signals that a request was not made, so the test gives one a fixed time to turn up.
    QTest::qWait(300);
    QCOMPARE(server.connections(), 0);
    QVERIFY(updateLog(*shell.ui).isEmpty());
    QVERIFY(shell.ui->quorvaneLatest.isEmpty());
    QVERIFY(!shell.find<QPushButton>(Page::Home, QStringLiteral("updateBtn")));
}

void HomeRunTest::updateRuns_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("fromDashboard");
    QTest::addColumn<bool>("batch"); // npm as Windows installs it: npm.cmd running the real program
    QTest::newRow("success, from the home page") << 0 << false << false;
    QTest::newRow("success, from the dashboard") << 0 << true << false;
    QTest::newRow("npm fails") << 1 << false << false;
    // npm ends with 256 + errno for file-system errors: 243 for EACCES, 228 for a full cache disk.
    QTest::newRow("npm fails with EACCES's status") << 243 << false << false;
#ifdef Q_OS_WIN
    // Batch files can be started on Windows only, hence the condition around these two rows.
    QTest::newRow("npm.cmd") << 0 << false << true;
    QTest::newRow("npm.cmd fails") << 1 << false << true;
#endif
}

// npm's output streams into the home page's view; the end report and a fresh detection follow.
void HomeRunTest::updateRuns()
{
    QFETCH(int, exitCode);
    QFETCH(bool, fromDashboard);
    QFETCH(bool, batch);
    Sandbox sb;
    // In the batch rows the fake program takes another name, so the only thing called "npm" is the
    // npm.cmd written below, and a start has to go through it.
    const QString npm = batch ? QStringLiteral("npm-cli") : QStringLiteral("npm");
    sb.fakeProgram(npm, "added 1 package in 3s\r\n\xe6\x9b\xb4\xe6\x96\xb0\xe5\xae\x8c\xe6\xaf\x95\r\n", exitCode);
    if (batch) {
        QFile cmd(QDir(sb.bin()).filePath(QStringLiteral("npm.cmd")));
        QVERIFY(cmd.open(QIODevice::WriteOnly));
        // %~dp0 is the folder of the batch file and %* passes the arguments on. The leading @
        // keeps the command itself from being echoed into the output, where it would add a line to
        // the view.
        cmd.write("@\"%~dp0npm-cli.exe\" %*\r\n");
    }
    // This is what the detection after the run finds. A successful npm has to be matched by a
    // program reporting 2.10.0; a failed one leaves the old version in place.
    sb.fakeProgram(QStringLiteral("quorvane"), exitCode == 0 ? "Quorvane 2.10.0 (abc1234)\r\n" : "Quorvane 2.9.9 (abc1234)\r\n");
    Shell shell;
    ready(shell, installed("2.9.9"));
    shell.ui->quorvaneLatest = QStringLiteral("2.10.0");
    shell.ui->rebuild(Page::Home);
    shell.ui->rebuild(Page::Dashboard);
    // Unlike the installer run, an update must not touch the keep-on-top switch.
    const bool keptOnTop = shell.ui->homeKeepOnTop;

    if (fromDashboard) {
        shell.ui->switchPage(Page::Dashboard);
        QWidget* row = shell.find<QWidget>(Page::Dashboard, QStringLiteral("row_quorvane"));
        QTest::mouseClick(row->findChild<QPushButton*>(QStringLiteral("updateBtn")), Qt::LeftButton);
        QCOMPARE(shell.ui->content->currentIndex(), pageIndex(Page::Home)); // where the output shows
    } else {
        QTest::mouseClick(shell.find<QPushButton>(Page::Home, QStringLiteral("updateBtn")), Qt::LeftButton);
    }
    // One run at a time, also while npm is being started; the switch is left as the user set it.
    QVERIFY(shell.ui->homeStarting);
    // Neither call may begin a second run. That is proved further down, where the output has no
    // extra lines and the npm call is counted once.
    shell.ui->startHomeInstall();
    shell.ui->startQuorvaneUpdate();
    QCOMPARE(shell.ui->homeKeepOnTop, keptOnTop);

    QStringList want = {QStringLiteral("[首页] 准备更新: npm install -g quorvane@2.10.0"),
                        QStringLiteral("[首页] npm 已启动，正在更新 Quorvane..."), QStringLiteral("added 1 package in 3s"),
                        QStringLiteral("更新完毕")};
    want << (exitCode == 0 ? QStringLiteral("[首页] 更新已结束") : QStringLiteral("[错误] npm 退出码非 0: exit status %1").arg(exitCode));
    // A failure's toast comes with its end line; a success's once the detection has confirmed
    // the version asked for.
    QTRY_COMPARE_WITH_TIMEOUT(shell.ui->homeLogLines.value(want.size() - 1), want.last(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(toasts(shell).contains(exitCode == 0 ? QStringLiteral("更新完成") : QStringLiteral("更新失败")), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling && !shell.ui->homeStarting, kWait);
    // Compared after the run has gone idle, so a line arriving behind the end line would be
    // noticed.
    QCOMPARE(shell.ui->homeLogLines, want);
    const QString call = npm + QStringLiteral(" [install] [-g] [quorvane@2.10.0]");
    // The first program called must be npm with these arguments, one pair of brackets to each.
    QCOMPARE(sb.fakeCalls().value(0), call);
    QCOMPARE(sb.fakeCalls().count(call), 1);

    QStringList wantLog = {QStringLiteral("[更新] 开始更新 Quorvane 到 v2.10.0"),
                           QStringLiteral("[更新] npm 已在后台运行，输出已显示在首页")};
    wantLog << (exitCode == 0 ? QStringLiteral("[更新] 更新完成，当前版本 v2.10.0") : QStringLiteral("[更新] 更新失败: exit status %1").arg(exitCode));
    QCOMPARE(updateLog(*shell.ui), wantLog);
    // An installer run that ends well minimizes the window; an update leaves it where it is.
    QVERIFY(!shell.window->isMinimized());
    QCOMPARE(shell.ui->homeKeepOnTop, keptOnTop);

    // The pages show the version now installed; the offer goes once it is reached.
    const QString version = exitCode == 0 ? QStringLiteral("v2.10.0") : QStringLiteral("v2.9.9");
    QCOMPARE(text(shell.find<QLabel>(Page::Home, QStringLiteral("statusText"))), version);
    QCOMPARE(text(shell.find<QWidget>(Page::Dashboard, QStringLiteral("row_quorvane"))->findChild<QLabel*>(QStringLiteral("value"))),
             version);
    // After a failure 2.10.0 is still newer than the installed version, so the button remains for
    // another try.
    QCOMPARE(shell.find<QPushButton>(Page::Home, QStringLiteral("updateBtn")) != nullptr, exitCode != 0);
    QVERIFY(shown(shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn"))));
}

void HomeRunTest::failedUpdateIsExplainedOnBothPages_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("cause");  // how the "[原因]" line starts
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("leadsTo");    // the page the dashboard's button opens
    QTest::newRow("registry refuses") << QByteArray("npm error code ECONNREFUSED\r\nnpm error syscall connect\r\n"
                                                    "npm error FetchError: request to http://127.0.0.1:9/quorvane failed, "
                                                    "reason: connect ECONNREFUSED 127.0.0.1:9\r\n")
                                      << QStringLiteral("[原因] 连接 npm 源失败") << QStringLiteral("前往测速")
                                      << pageIndex(Page::Settings);
    // Its button runs the update again, on the home page where its output shows.
    QTest::newRow("file held") << QByteArray("npm error code EBUSY\r\nnpm error syscall rename\r\nnpm error errno -16\r\n"
                                             "npm error EBUSY: resource busy or locked, rename 'C:\\npm\\quorvane'\r\n")
                               << QStringLiteral("[原因] ") << QStringLiteral("重试") << pageIndex(Page::Home);
}

// An update that fails for a known reason is explained where it is offered too: the dashboard's
// notice holds the same words and button as the home page's, and both go when the next run starts.
void HomeRunTest::failedUpdateIsExplainedOnBothPages()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, cause);
    QFETCH(QString, button);
    QFETCH(int, leadsTo);
    Sandbox sb;
    sb.fakeProgram(QStringLiteral("npm"), output, 1);
    sb.fakeProgram(QStringLiteral("quorvane"), "Quorvane 2.9.9 (abc1234)\r\n");
    Shell shell;
    ready(shell, installed("2.9.9"));
    shell.ui->quorvaneLatest = QStringLiteral("2.10.0");
    shell.ui->rebuild(Page::Home);
    shell.ui->rebuild(Page::Dashboard);
    const auto notice = [&shell](Page page) { return shell.find<QFrame>(page, QStringLiteral("failureNotice")); };
    const auto line = [&](Page page, const char* name) {
        QLabel* l = notice(page) ? notice(page)->findChild<QLabel*>(QLatin1String(name)) : nullptr;
        return text(l);
    };

    shell.ui->startQuorvaneUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(toasts(shell).contains(QStringLiteral("更新失败")), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling && !shell.ui->homeStarting, kWait);
    const QStringList& lines = shell.ui->homeLogLines;
    const QStringList why = lines.filter(QRegularExpression(QStringLiteral("^\\[(原因|建议)\\] ")));
    QCOMPARE(why.size(), 2);
    QVERIFY2(why[0].startsWith(cause), qPrintable(lines.join(QLatin1Char('\n'))));
    for (Page page : {Page::Home, Page::Dashboard}) {
        QCOMPARE(QStringLiteral("[原因] ") + line(page, "noticeHeading"), why[0]);
        QCOMPARE(QStringLiteral("[建议] ") + line(page, "noticeText"), why[1]);
        auto* remedy = shell.find<QPushButton>(page, QStringLiteral("remedyBtn"));
        QVERIFY(remedy && notice(page)->isAncestorOf(remedy) && remedy->isEnabled());
        QCOMPARE(remedy->text(), button);
    }
    // On the dashboard it follows the row that offers the update.
    shell.ui->switchPage(Page::Dashboard);
    QApplication::processEvents(); // laid out
    QWidget* dashboard = shell.page(Page::Dashboard);
    QWidget* envCard = dashboard->findChild<QWidget*>(QStringLiteral("envCard"));
    QVERIFY(notice(Page::Dashboard)->mapTo(dashboard, QPoint(0, 0)).y() >=
            envCard->mapTo(dashboard, QPoint(0, envCard->height())).y());
    QTest::mouseClick(shell.find<QPushButton>(Page::Dashboard, QStringLiteral("remedyBtn")), Qt::LeftButton);
    QCOMPARE(shell.ui->content->currentIndex(), leadsTo);

    // The next run (the button's own, or the dashboard's offer): neither page keeps the last reason.
    if (leadsTo != pageIndex(Page::Home)) {
        shell.ui->switchPage(Page::Dashboard);
        QWidget* row = shell.find<QWidget>(Page::Dashboard, QStringLiteral("row_quorvane"));
        QTest::mouseClick(row->findChild<QPushButton*>(QStringLiteral("updateBtn")), Qt::LeftButton);
    }
    QVERIFY(shell.ui->homeStarting || shell.ui->homeInstalling);
    QCOMPARE(shell.ui->homeLogLines.value(0), QStringLiteral("[首页] 准备更新: npm install -g quorvane@2.10.0"));
    QVERIFY(!notice(Page::Home));
    QVERIFY(!notice(Page::Dashboard));
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling && !shell.ui->homeStarting, kWait);
    QCOMPARE(sb.fakeCalls().count(QStringLiteral("npm [install] [-g] [quorvane@2.10.0]")), 2);
}

// "停止" ends npm and what it started, as it does the installer.
void HomeRunTest::stopEndsTheUpdatesTree()
{
    Sandbox sb;
    sb.fakeProgram(QStringLiteral("npm"), "resolving\r\n");
    // The fake npm sleeps for 4000 ms and starts "node" as its child, which sleeps as long. Both
    // are therefore alive when the run is stopped.
    sb.writeFakeFile(QStringLiteral("npm.ms"), "4000");
    sb.writeFakeFile(QStringLiteral("npm.spawn"), "node");
    sb.fakeProgram(QStringLiteral("node"));
    sb.writeFakeFile(QStringLiteral("node.ms"), "4000");
    Shell shell;
    ready(shell, installed("2.9.9"));
    shell.ui->quorvaneLatest = QStringLiteral("2.10.0");
    shell.ui->rebuild(Page::Home);
    shell.ui->startQuorvaneUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(shell.ui->homeLogLines.contains(QStringLiteral("resolving")), kWait);
    // The child npm started is running too.
    QTRY_VERIFY_WITH_TIMEOUT(sb.fakeCalls().contains(QStringLiteral("node")), kWait);

    QTest::mouseClick(shell.find<QPushButton>(Page::Home, QStringLiteral("stopBtn")), Qt::LeftButton);
    // The page is idle as soon as the click returns, before the run's end report has arrived.
    QVERIFY(!shell.ui->homeInstalling);
    QCOMPARE(shell.ui->homeLogLines.mid(shell.ui->homeLogLines.size() - 2),
             QStringList({QStringLiteral("[首页] 用户请求停止..."), QStringLiteral("[首页] 进程已终止")}));
    // This line comes later, with the end report of the stopped run.
    QTRY_COMPARE_WITH_TIMEOUT(shell.ui->homeLogLines.last(), QStringLiteral("[首页] 更新已取消"), kWait);
    // The first two update lines are those of the start, which `updateRuns` checks.
    QCOMPARE(updateLog(*shell.ui).mid(2),
             QStringList({QStringLiteral("[更新] 用户终止了更新"), QStringLiteral("[更新] 更新已取消")}));
    // Had either lived out its sleep, it would have written its end.
    QTest::qWait(5000);
    QVERIFY(!QFile::exists(QDir(sb.fakeDir()).filePath(QStringLiteral("npm.ended"))));
    QVERIFY(!QFile::exists(QDir(sb.fakeDir()).filePath(QStringLiteral("node.ended"))));
    QVERIFY(!toasts(shell).contains(QStringLiteral("更新完成")));
}

// While a run's program is being started the event loop keeps turning, the button waits, a second
// press starts nothing, and what the user sees comes in the same order once it has started.
void HomeRunTest::slowStartKeepsTheWindowAnswering()
{
    Sandbox sb;
    sb.fakeProgram(QStringLiteral("powershell"), "out1\r\n");
    sb.fakeProgram(QStringLiteral("quorvane"), "Quorvane 2.5.0 (abc1234)\r\n"); // what the installer leaves
    Shell shell;
    ready(shell, EnvStatus{});
    // Declared after the shell and so destroyed before it: the gate opens while the window still
    // exists.
    StartGate gate;
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    // Ticks arrive only while the event loop turns. At 5 ms each, the ten asked for below stand
    // for some 50 ms in which the held start did not block the window.
    ticker.start(5);

    auto* install = shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn"));
    QTest::mouseClick(install, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), kWait);
    // Starting and installing are separate phases: the second flag is set only once the program
    // has been started.
    QVERIFY(shell.ui->homeStarting);
    QVERIFY(!shell.ui->homeInstalling);
    QVERIFY(!install->isEnabled());
    QVERIFY(shown(install));
    QVERIFY(sb.fakeCalls().isEmpty());
    QTRY_VERIFY(ticks >= 10);
    // A rebuilt page knows the start is under way.
    shell.ui->rebuild(Page::Home);
    // The rebuild replaced the button, so the earlier pointer must not be used any more.
    install = shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn"));
    QVERIFY(!install->isEnabled());
    const QStringList before = shell.ui->homeLogLines;
    // So far there is just the line announcing the run. The second start below must neither add to
    // it nor clear it.
    QCOMPARE(before.size(), 1);
    shell.ui->startHomeInstall();
    QCOMPARE(shell.ui->homeLogLines, before);
    QCOMPARE(shell.ui->logLines.count(QStringLiteral("[首页] 用户触发一键安装")), 1);

    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeStarting, kWait);
    // Waiting for the start turns the event loop, so this short program may already have finished.
    // Either state is right here.
    QVERIFY(shell.ui->homeInstalling || shell.ui->homeLogLines.contains(QStringLiteral("[首页] 脚本已结束")));
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, kWait);
    QCOMPARE(shell.ui->homeLogLines.mid(1), QStringList({QStringLiteral("[首页] powershell 已启动，正在下载并执行脚本..."),
                                                         QStringLiteral("out1"), QStringLiteral("[首页] 脚本已结束")}));
    QStringList homeLog;
    for (const QString& l : shell.ui->logLines)
        if (l.startsWith(QStringLiteral("[首页]"))) homeLog << l;
    QCOMPARE(homeLog, QStringList({QStringLiteral("[首页] 用户触发一键安装"),
                                   QStringLiteral("[首页] 脚本已在后台运行，输出已显示在首页")}));
    QVERIFY(shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn"))->isEnabled());
}

// The test class is declared in this source file, so its generated moc code has to be included
// after it.
QTEST_MAIN(HomeRunTest)
#include "home_run_test.moc"
