// The npm registry speed test: all registries at once against local servers, the reasons of
// failures, the fastest choice on the settings page, and a page or window that goes away meanwhile.
#include "fake_registry.h"
#include "speedtest.h"
#include "testsupport.h"
#include "toast.h"

#include "quorvane/urls.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>

using namespace qv;
using namespace qv::test;
using Mode = FakeRegistry::Mode;

namespace {

constexpr int kSettings = 6;
constexpr std::chrono::milliseconds kShortTimeout{1500};

QList<QUrl> urlsOf(const std::vector<std::unique_ptr<FakeRegistry>>& servers)
{
    QList<QUrl> urls;
    for (const auto& s : servers) urls << s->url();
    return urls;
}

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
        };
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        for (const Case& c : cases) servers.push_back(std::make_unique<FakeRegistry>(c.mode));
        RegistrySpeedTest test;
        QSignalSpy answered(&test, &RegistrySpeedTest::answered);
        QSignalSpy finished(&test, &RegistrySpeedTest::finished);
        test.start(urlsOf(servers), kShortTimeout, false);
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
        for (Toast* t : shell.window->findChildren<Toast*>()) toast |= t->text() == QStringLiteral("✖ 所有镜像源均无法访问");
        QVERIFY(toast);
    }

    void secondStartWhileRunningDoesNothing()
    {
        Sandbox sb;
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        for (int i = 0; i < 4; ++i) servers.push_back(std::make_unique<FakeRegistry>(Mode::Silent));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        Shell shell;
        auto* button = shell.find<QPushButton>(kSettings, QStringLiteral("speedTestBtn"));
        button->click();
        QVERIFY(!button->isEnabled());
        button->click();
        shell.ui->startSpeedTest();
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
        const QStringList lines = speedLogLines(*shell.ui);
        QCOMPARE(lines.count(QStringLiteral("[设置] 开始测速 4 个镜像源")), 1);
        QCOMPARE(lines.size(), 6);
        for (int i = 0; i < 4; ++i) QCOMPARE(timeText(shell, i), QStringLiteral("失败 (超时)"));
    }

    void rebuiltPageShowsTheResultsAndLeavingLosesNothing()
    {
        Sandbox sb;
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        for (int d : {300, 300, 100, 300}) servers.push_back(std::make_unique<FakeRegistry>(Mode::Answer, d));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        Shell shell;
        shell.ui->switchPage(kSettings);
        shell.find<QPushButton>(kSettings, QStringLiteral("speedTestBtn"))->click();
        shell.ui->switchPage(0); // the user leaves the page
        QPointer<QWidget> old = shell.page(kSettings);
        shell.ui->rebuildPage(kSettings, shell.ui->buildSettings());
        QTRY_VERIFY(old.isNull());
        QVERIFY(!shell.find<QPushButton>(kSettings, QStringLiteral("speedTestBtn"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->speedTest->running(), 10000);
        QCOMPARE(shell.find<QComboBox>(kSettings, QStringLiteral("npmSelect"))->currentIndex(), 2);
        QVERIFY(timeText(shell, 2).endsWith(QStringLiteral(" (最快)")));
        QCOMPARE(speedLogLines(*shell.ui).size(), 6);
        // A page built after the test shows the same.
        shell.ui->rebuildPage(kSettings, shell.ui->buildSettings());
        QCOMPARE(shell.find<QComboBox>(kSettings, QStringLiteral("npmSelect"))->currentIndex(), 2);
        QVERIFY(timeText(shell, 2).endsWith(QStringLiteral(" (最快)")));
    }

    void windowClosedWhileRunning()
    {
        Sandbox sb;
        std::vector<std::unique_ptr<FakeRegistry>> servers;
        for (int d : {200, 0, 0, 0})
            servers.push_back(std::make_unique<FakeRegistry>(d ? Mode::Answer : Mode::Silent, d));
        setSpeedTargetsForTest(urlsOf(servers), kShortTimeout);
        {
            Shell shell;
            shell.ui->startSpeedTest();
            QTest::qWait(50);
        }
        // The servers answer and time out after the window is gone.
        QTest::qWait(2000);
    }
};

QTEST_MAIN(SpeedTestTest)
#include "speedtest_test.moc"
