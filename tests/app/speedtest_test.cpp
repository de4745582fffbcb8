// The npm registry speed test: all registries at once against local servers, the reasons of
// failures, the fastest choice on the settings page, and a page or window that goes away meanwhile.
#include "fake_registry.h"
#include "services/npm_route.h"
#include "services/speedtest.h"
#include "testsupport.h"
#include "widgets/toast.h"

#include "core/common/urls.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QThread>

using namespace qv;
using namespace qv::test;
using Mode = FakeRegistry::Mode;

namespace {

constexpr Page kSettings = Page::Settings;
// Long enough for the slowest answer used with it, 700 ms, and short enough that silent servers do
// not hold up the run.
constexpr std::chrono::milliseconds kShortTimeout{1500};

// Keeps the order of the servers, so result i, row i on the page and servers[i] all mean the same
// registry.
QList<QUrl> urlsOf(const std::vector<std::unique_ptr<FakeRegistry>>& servers)
{
    QList<QUrl> urls;
    for (const auto& s : servers) urls << s->url();
    return urls;
}

// The summary line also begins with the first prefix, so a complete run over four registries gives
// six lines: one for the start, four for the registries and one for the end.
QStringList speedLogLines(const UI& ui)
{
    QStringList out;
    for (const QString& l : ui.logLines)
        if (l.startsWith(QStringLiteral("[设置] 测速")) || l.startsWith(QStringLiteral("[设置] 开始测速"))) out << l;
    return out;
}

QString timeText(const Shell& shell, int row)
{
    return shell.find<QLabel>(kSettings, QStringLiteral("speedTime%1").arg(row))->text();
}

} // namespace

class SpeedTestTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test function and every data row. The targets outlive a
    // single test, so without the reset a later one could be pointed at servers that are already
    // destroyed.
    void cleanup() { setSpeedTargetsForTest({}); }

    void reasonsOfFailures()
    {
        struct Case {
            Mode mode;
            QString reason;
        };
        const std::vector<Case> cases = {
            {Mode::Silent, QStringLiteral("超时")},        {Mode::Refused, QStringLiteral("连接被拒绝")},
            {Mode::NotFound, QStringLiteral("HTTP 404")},  {Mode::ServerError, QStringLiteral("HTTP 500")},
            {Mode::CutOff, QStringLiteral("响应中途断开")}, {Mode::Answer, QString()},
            {Mode::Endless, QStringLiteral("响应过大")},
        };
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        for (const Case& c : cases) servers.push_back(std::make_unique<FakeRegistry>(c.mode));
        RegistrySpeedTest test;
        QSignalSpy answered(&test, &RegistrySpeedTest::answered);
        QSignalSpy finished(&test, &RegistrySpeedTest::finished);
        test.start(urlsOf(servers), kShortTimeout, QNetworkProxy(QNetworkProxy::NoProxy));
        QVERIFY(test.running());
        QVERIFY(finished.wait(10000));
        QCOMPARE(answered.count(), static_cast<int>(cases.size()));
        QCOMPARE(finished.count(), 1);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto& r = test.results()[static_cast<qsizetype>(i)];
            QVERIFY(r.has_value());
            QCOMPARE(r->failure, cases[i].reason);
            QCOMPARE(r->ok, cases[i].reason.isEmpty());
        }
        // The same small package document from every registry.
        QCOMPARE(servers[5]->lastPath(), QStringLiteral("/is-number"));
        QCOMPARE(fastestResult(test.results()), 5);
        QVERIFY2(test.results()[0]->failure == QStringLiteral("超时"), "the silent server is given up on");
    }

    // The registries are measured the way npm reaches them: through npm's own proxy, however the
    // system's is set; where npm goes directly, directly, and a line says that the system's proxy
    // (which npm ignores) was not used.
    void measuredTheWayNpmGoes()
    {
        // Reachable only through the proxy: a SOCKS5 proxy that opens every tunnel onto a registry.
        FakeRegistry proxy(Mode::Answer);
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        for (int i = 0; i < 2; ++i) servers.push_back(std::make_unique<FakeRegistry>(Mode::Refused));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        const QString npmProxy = QStringLiteral("socks5://u:pw@127.0.0.1:%1").arg(proxy.proxy().port());
        const QString system = QStringLiteral("http://127.0.0.1:%1").arg(servers[0]->url().port());
        const struct {
            const char* what;
            QString npmSays;
            bool reached;
            QStringList noted;
        } cases[] = {
            {"npm's proxy", QStringLiteral("registry=https://registry.npmjs.org/\nhttps-proxy=%1\nproxy=null\nnoproxy=\n").arg(npmProxy),
             true, {QStringLiteral("经 npm 的代理 socks5://u:***@127.0.0.1:%1（npm 设置 https-proxy）").arg(proxy.proxy().port())}},
            {"directly, not through the system's", QStringLiteral("registry=https://registry.npmjs.org/\nhttps-proxy=null\nproxy=null\nnoproxy=\n"),
             false, {QStringLiteral("直接连接"), QStringLiteral("npm 不使用系统代理 ") + system}},
        };
        for (const auto& c : cases) {
            Sandbox sb;
            sb.fakeProgram(QStringLiteral("npm"), c.npmSays.toUtf8());
            setSystemProxyForTest(system);
            RegistrySpeedTest test;
            QSignalSpy finished(&test, &RegistrySpeedTest::finished);
            test.startAsNpmGoes(urlsOf(servers), kShortTimeout);
            QVERIFY(test.running());
            QVERIFY(finished.wait(20000));
            setSystemProxyForTest(std::nullopt);
            for (const auto& r : test.results()) QVERIFY2(r && r->ok == c.reached, c.what);
            for (const QString& n : c.noted) QVERIFY2(test.note().contains(n), qPrintable(test.note()));
            QVERIFY2(!test.note().contains(QStringLiteral("pw@")), qPrintable(test.note()));
            QVERIFY(sb.fakeCalls().contains(QStringLiteral("npm [config] [get] [registry] [https-proxy] [proxy] [noproxy]")));
        }
    }

    void fastestIsChosenAndEveryRegistryLogged()
    {
        Sandbox sb;
        // npm is configured for the second registry.
        sb.fakeProgram(QStringLiteral("pwsh"), QByteArray(urls::npmTaobao.data(), urls::npmTaobao.size()) + '\n');
        const std::vector<int> delays = {400, 50, 200, 700};
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        for (int d : delays) servers.push_back(std::make_unique<FakeRegistry>(Mode::Answer, d));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        Shell shell;
        shell.ui->switchPage(kSettings);
        auto* button = shell.find<QPushButton>(kSettings, QStringLiteral("speedTestBtn"));
        auto* select = shell.find<QComboBox>(kSettings, QStringLiteral("npmSelect"));
        QVERIFY(shell.find<QLabel>(kSettings, QStringLiteral("speedName1"))->text().endsWith(QStringLiteral(" (当前源)")));
        QVERIFY(!shell.find<QLabel>(kSettings, QStringLiteral("speedName0"))->text().contains(QStringLiteral("当前源")));
        QCOMPARE(select->currentIndex(), -1);

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->isEnabled());
        for (int i = 0; i < 4; ++i) QCOMPARE(timeText(shell, i), QStringLiteral("测速中..."));
        // Rows fill in as their registry answers, the fastest first.
        QTRY_VERIFY_WITH_TIMEOUT(timeText(shell, 1).endsWith(QStringLiteral(" ms")), 5000);
        QCOMPARE(timeText(shell, 3), QStringLiteral("测速中..."));

        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
        const auto& results = shell.ui->speedTest->results();
        for (int i = 0; i < 4; ++i) {
            QVERIFY(results[i] && results[i]->ok);
            QVERIFY2(results[i]->ms >= delays[static_cast<std::size_t>(i)], qPrintable(timeText(shell, i)));
        }
        QCOMPARE(select->currentIndex(), 1);
        QVERIFY(select->itemText(1).endsWith(QStringLiteral(" (最快)")));
        QVERIFY(timeText(shell, 1).endsWith(QStringLiteral(" ms (最快)")));
        for (int i : {0, 2, 3}) QVERIFY(!select->itemText(i).contains(QStringLiteral("最快")));

        const QStringList lines = speedLogLines(*shell.ui);
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.first(), QStringLiteral("[设置] 开始测速 4 个镜像源"));
        // Which way they were measured: npm's (this sandbox's npm answers nothing, so directly).
        QVERIFY(!shell.ui->logLines.filter(QStringLiteral("[设置] npm 连接这些源的方式：直接连接（npm 没有设置代理）（没能读取 npm 的设置：")).isEmpty());
        auto* note = shell.find<QLabel>(kSettings, QStringLiteral("speedNote"));
        QVERIFY(note && note->isVisibleTo(shell.page(kSettings)));
        QVERIFY(lines[1].startsWith(QStringLiteral("[设置] 测速 官方 ")) && lines[1].endsWith(QStringLiteral(" ms")));
        QVERIFY(lines.last().startsWith(QStringLiteral("[设置] 测速完成: 最快的是 淘宝/阿里云 ")));
        // Only the query of the configured registry reached npm; nothing was set.
        for (const QString& call : sb.fakeCalls()) QVERIFY2(!call.contains(QStringLiteral("set")), qPrintable(call));
    }

    void allFailingSelectsNothingAndSaysSo()
    {
        Sandbox sb;
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        for (Mode m : {Mode::Refused, Mode::NotFound, Mode::ServerError, Mode::CutOff})
            servers.push_back(std::make_unique<FakeRegistry>(m));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        Shell shell;
        // Started directly while the settings page is not on display; its rows and box must be
        // updated all the same.
        shell.ui->startSpeedTest();
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->speedTest->running(), 10000);
        auto* select = shell.find<QComboBox>(kSettings, QStringLiteral("npmSelect"));
        QCOMPARE(select->currentIndex(), -1);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(timeText(shell, i).startsWith(QStringLiteral("失败 (")));
            QVERIFY(!select->itemText(i).contains(QStringLiteral("最快")));
        }
        QCOMPARE(timeText(shell, 1), QStringLiteral("失败 (HTTP 404)"));
        QVERIFY(shell.ui->logLines.contains(QStringLiteral("[设置] 测速完成: 所有镜像源均无法访问")));
        bool toast = false;
        // Other toasts may be open in the window, so one with this text among them is enough.
        for (Toast* t : shell.window->findChildren<Toast*>()) toast |= t->text() == QStringLiteral("✖ 所有镜像源均无法访问");
        QVERIFY(toast);
    }

    void secondStartWhileRunningDoesNothing()
    {
        Sandbox sb;
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        // Silent servers keep the run going for the full timeout, so the further starts below
        // surely fall within it.
        for (int i = 0; i < 4; ++i) servers.push_back(std::make_unique<FakeRegistry>(Mode::Silent));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        Shell shell;
        auto* button = shell.find<QPushButton>(kSettings, QStringLiteral("speedTestBtn"));
        button->click();
        QVERIFY(!button->isEnabled());
        button->click();
        // QAbstractButton::click does nothing on a disabled button, so the press above only tests
        // the button. This direct call reaches startSpeedTest and tests that it refuses a second
        // run itself.
        shell.ui->startSpeedTest();
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
        const QStringList lines = speedLogLines(*shell.ui);
        QCOMPARE(lines.count(QStringLiteral("[设置] 开始测速 4 个镜像源")), 1);
        // A second run would have added its own start line and results; six lines are exactly one
        // run.
        QCOMPARE(lines.size(), 6);
        for (int i = 0; i < 4; ++i) QCOMPARE(timeText(shell, i), QStringLiteral("失败 (超时)"));
    }

    void rebuiltPageShowsTheResultsAndLeavingLosesNothing()
    {
        Sandbox sb;
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        // The third registry is the fastest, and the others leave about 300 ms in which the page
        // can be rebuilt during the run.
        for (int d : {300, 300, 100, 300}) servers.push_back(std::make_unique<FakeRegistry>(Mode::Answer, d));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        Shell shell;
        shell.ui->switchPage(kSettings);
        shell.find<QPushButton>(kSettings, QStringLiteral("speedTestBtn"))->click();
        shell.ui->switchPage(Page::Home); // the user leaves the page
        // A QPointer turns null when its object is destroyed, which proves that the old page is
        // really gone while answers are still due. The deletion may need the event loop, hence the
        // polling below.
        QPointer<QWidget> old = shell.page(kSettings);
        shell.ui->rebuild(Page::Settings);
        QTRY_VERIFY(old.isNull());
        // The new button was never pressed. It is disabled because the page takes its state from
        // the running test, not from the old widgets.
        QVERIFY(!shell.find<QPushButton>(kSettings, QStringLiteral("speedTestBtn"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->speedTest->running(), 10000);
        QCOMPARE(shell.find<QComboBox>(kSettings, QStringLiteral("npmSelect"))->currentIndex(), 2);
        QVERIFY(timeText(shell, 2).endsWith(QStringLiteral(" (最快)")));
        // Rebuilding the page neither loses a log line nor writes one twice.
        QCOMPARE(speedLogLines(*shell.ui).size(), 6);
        // A page built after the test shows the same.
        shell.ui->rebuild(Page::Settings);
        // No test is running now, so the selection can only come from the results kept in
        // speedTest.
        QCOMPARE(shell.find<QComboBox>(kSettings, QStringLiteral("npmSelect"))->currentIndex(), 2);
        QVERIFY(timeText(shell, 2).endsWith(QStringLiteral(" (最快)")));
    }

    // A registry whose first attempt hung is measured afresh by the next run, on a new connection,
    // and the hung connection is let go. Behind a proxy the hang comes before the connection is set
    // up (the tunnel never opens): Qt queues the next request to that host behind such a connection.
    void secondRunAfterAHungAttempt_data()
    {
        QTest::addColumn<bool>("throughProxy");
        QTest::newRow("direct") << false;
        QTest::newRow("proxy") << true;
    }
    void secondRunAfterAHungAttempt()
    {
        QFETCH(bool, throughProxy);
        // The first request gets no answer; later ones are answered after 100 ms, well within the
        // timeout.
        FakeRegistry server(Mode::SilentOnce, 100);
        // An explicit NoProxy keeps the direct row independent of any proxy set for the
        // application or the system.
        const QNetworkProxy proxy = throughProxy ? server.proxy() : QNetworkProxy(QNetworkProxy::NoProxy);
        RegistrySpeedTest test;
        QSignalSpy finished(&test, &RegistrySpeedTest::finished);
        test.start({server.url()}, kShortTimeout, proxy);
        QVERIFY(finished.wait(10000));
        QCOMPARE(test.results()[0]->failure, QStringLiteral("超时"));
        QCOMPARE(server.connections(), 1);
        // Given up on, the hung connection is closed, not kept until the program ends.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);

        // The same object and spy serve both runs. Each wait returns on the next finished signal,
        // and the new run replaces the result at index 0.
        test.start({server.url()}, kShortTimeout, proxy);
        QVERIFY(finished.wait(10000));
        QVERIFY2(test.results()[0]->ok, qPrintable(test.results()[0]->failure));
        // Two connections in total show that the second request did not go out on the first one.
        QCOMPARE(server.connections(), 2);
        QCOMPARE(server.lastPath(), QStringLiteral("/is-number"));
    }

    // An answer that never ends is given up on at the size limit, read as it comes: what waits
    // unread in the reply stays small however much the server sends.
    void endlessAnswerIsNotKept()
    {
        // With a single server there is a single reply, so the figures below can only belong to
        // the endless answer.
        FakeRegistry server(Mode::Endless);
        RegistrySpeedTest test;
        QSignalSpy finished(&test, &RegistrySpeedTest::finished);
        test.start({server.url()}, kShortTimeout, QNetworkProxy(QNetworkProxy::NoProxy));
        // The replies are children of the test and exist as soon as start returns, before any data
        // can arrive through the event loop.
        const QList<QNetworkReply*> replies = test.findChildren<QNetworkReply*>();
        QCOMPARE(replies.size(), 1);
        qint64 mostWaiting = 0;
        int reads = 0;
        // Qt calls slots in the order they were connected, so this one sees what a reader
        // connected inside start has left behind, not the full amount that arrived.
        connect(replies[0], &QNetworkReply::readyRead, this, [&, reply = replies[0]] {
            mostWaiting = std::max(mostWaiting, reply->bytesAvailable());
            ++reads;
        });
        QVERIFY(finished.wait(10000));
        QCOMPARE(test.results()[0]->failure, QStringLiteral("响应过大"));
        // Without this check the next one would pass with mostWaiting still at 0 if the slot had
        // never run.
        QVERIFY(reads > 0);
        QVERIFY2(mostWaiting <= kSpeedMaxAnswer / 4, qPrintable(QString::number(mostWaiting)));
        // The server must have sent more than the limit, otherwise the small amount waiting would
        // prove nothing.
        QVERIFY2(server.bytesSent() > kSpeedMaxAnswer, qPrintable(QString::number(server.bytesSent())));
    }

    // 超时 only once the whole time has passed, and an answer is only a success within it. Qt's
    // coarse timers snap to 500 ms marks of the monotonic clock: started 150 ms past one, a
    // coarse two-second timer fires about 100 ms early.
    void timeoutIsNeverEarly()
    {
        constexpr std::chrono::milliseconds timeout{2000};
        // -1 stands for a server that never answers. 2200 ms is an answer that comes 200 ms too
        // late and must count as timed out, and 300 ms is one that succeeds.
        const std::vector<int> delays = {-1, static_cast<int>(timeout.count()) + 200, 300};
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        for (int d : delays)
            servers.push_back(std::make_unique<FakeRegistry>(d < 0 ? Mode::Silent : Mode::Answer, std::max(d, 0)));
        RegistrySpeedTest test;
        QSignalSpy finished(&test, &RegistrySpeedTest::finished);
        QElapsedTimer clock;
        // -1 marks a registry that has not reported, so a missing signal fails the check against
        // the timeout.
        std::vector<qint64> arrival(delays.size(), -1);
        connect(&test, &RegistrySpeedTest::answered, this,
                [&](int i) { arrival[static_cast<std::size_t>(i)] = clock.elapsed(); });
        // Sleeps until 150 ms past a 500 ms mark. At 400 past a mark, (650 - 400) % 500 gives 250
        // ms, which ends 150 past the next one; at 100 past it gives 50 ms. Using 650 rather than
        // 150 keeps the difference positive for every remainder up to 499.
        QThread::msleep(static_cast<unsigned long>((650 - QDeadlineTimer::current().deadline() % 500) % 500));
        // Started just before the test, so the clock can only read slightly more than the test's
        // own time and never makes a correct timeout look early.
        clock.start();
        test.start(urlsOf(servers), timeout, QNetworkProxy(QNetworkProxy::NoProxy));
        QVERIFY(finished.wait(10000));
        for (std::size_t i = 0; i < delays.size(); ++i) {
            const SpeedResult& r = *test.results()[static_cast<qsizetype>(i)];
            // Covers both the silent server and the 2200 ms one; with a timeout of 2000 only the
            // 300 ms server is on time.
            const bool late = delays[i] < 0 || delays[i] >= timeout.count();
            QCOMPARE(r.ok, !late);
            if (late) {
                QCOMPARE(r.failure, QStringLiteral("超时"));
                QVERIFY2(arrival[i] >= timeout.count(), qPrintable(QString::number(arrival[i])));
            } else {
                QVERIFY2(r.ms >= delays[i] && r.ms < timeout.count(), qPrintable(QString::number(r.ms)));
            }
        }
    }

    // On the page: a hung registry answers on the second press, and an endless answer shows its
    // own reason like any other.
    void pageRetestsAndShowsTheSizeLimit()
    {
        Sandbox sb;
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        servers.push_back(std::make_unique<FakeRegistry>(Mode::SilentOnce, 100));
        servers.push_back(std::make_unique<FakeRegistry>(Mode::Endless));
        servers.push_back(std::make_unique<FakeRegistry>(Mode::Answer, 50));
        servers.push_back(std::make_unique<FakeRegistry>(Mode::Answer, 50));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        Shell shell;
        shell.ui->switchPage(kSettings);
        auto* button = shell.find<QPushButton>(kSettings, QStringLiteral("speedTestBtn"));
        button->click();
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
        QCOMPARE(timeText(shell, 0), QStringLiteral("失败 (超时)"));
        QCOMPARE(timeText(shell, 1), QStringLiteral("失败 (响应过大)"));
        const QStringList lines = speedLogLines(*shell.ui);
        QVERIFY(lines[2].startsWith(QStringLiteral("[设置] 测速 淘宝/阿里云 ")) &&
                lines[2].endsWith(QStringLiteral(": 失败 (响应过大)")));
        button->click();
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
        // Answered this time; whether it was also the fastest depends on the machine's load.
        QVERIFY2(timeText(shell, 0).contains(QRegularExpression(QStringLiteral("^\\d+ ms"))), qPrintable(timeText(shell, 0)));
        QCOMPARE(servers[0]->connections(), 2);
    }

    // Has no checks of its own and passes if nothing crashes. The final wait of two seconds
    // outlasts both the answer at 200 ms and the timeouts at 1500 ms, so anything still aimed at
    // the destroyed window would strike within the test.
    void windowClosedWhileRunning()
    {
        Sandbox sb;
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        // A zero delay selects a silent server here, so one registry would answer and three would
        // time out.
        for (int d : {200, 0, 0, 0})
            servers.push_back(std::make_unique<FakeRegistry>(d ? Mode::Answer : Mode::Silent, d));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        {
            // The inner block destroys the shell while the servers, declared outside it, live on
            // and can still answer.
            Shell shell;
            shell.ui->startSpeedTest();
            // Lets the event loop get the requests going, yet ends well before the first answer at
            // 200 ms.
            QTest::qWait(50);
        }
        // The servers answer and time out after the window is gone.
        QTest::qWait(2000);
    }
};

QTEST_MAIN(SpeedTestTest)
#include "speedtest_test.moc"
