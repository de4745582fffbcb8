// Actions that wait for child processes keep the window answering: their programs here hold until
// the test lets them go, and meanwhile the event loop must keep turning.
#include "slow_actions.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QtTest>

#include <optional>

using namespace qv;
using namespace qv::test;

namespace {

// Counts turns of the event loop through a fast timer on the UI thread.
struct Ticker {
    Ticker()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(5);
    }
    QTimer timer;
    int ticks = 0;
};

// One action started with its programs held: the sandbox, the window and the count of held calls
// before the start (the start-up registry query may look alike).
struct Running {
    explicit Running(const SlowAction& action) : a(action), hold(box)
    {
        a.fakes(box, hold);
        shell.emplace(DefaultConfig(), a.env);
        hold.close();
        before = slowCalls(box, a.call).size();
        a.start(*shell);
    }
    // Waits until the held program has been called and the action is waiting for it.
    void underWay()
    {
        QTRY_COMPARE_WITH_TIMEOUT(slowCalls(box, a.call).size(), before + 1, 10000);
        if (a.underWay) QTRY_VERIFY_WITH_TIMEOUT(a.underWay(*shell), 10000);
    }

    const SlowAction& a;
    Sandbox box;
    Hold hold;
    std::optional<Shell> shell;
    qsizetype before = 0;
};

} // namespace

// Once the action is done its control is enabled again, or gone with what it offered.
void controlBack(const SlowAction& a, Shell& shell)
{
    if (a.controlGoes) QTRY_VERIFY(!a.control(shell));
    else QTRY_VERIFY(a.control(shell) && a.control(shell)->isEnabled());
}

class ResponsiveTest : public QObject {
    Q_OBJECT
private slots:
    void busyAndAnsweringWhileTheProgramRuns_data() { actionRows(); }
    void busyAndAnsweringWhileTheProgramRuns()
    {
        QFETCH(int, index);
        Running r(slowActions()[index]);
        const SlowAction& a = r.a;
        Shell& shell = *r.shell;
        r.underWay();
        QVERIFY(!QTest::currentTestFailed());

        // Under way: nothing shown yet, the control busy with its text kept, the loop turning.
        QVERIFY(!a.done(shell));
        QPushButton* control = a.control(shell);
        QVERIFY(control);
        QVERIFY(!control->isEnabled());
        QVERIFY(!control->text().isEmpty());
        Ticker ticker;
        QTRY_VERIFY(ticker.ticks >= 10);

        // A second click while busy starts nothing.
        control->click();
        QTest::qWait(100);
        QVERIFY(!a.done(shell));

        r.hold.open();
        QTRY_VERIFY_WITH_TIMEOUT(a.done(shell), 10000);
        controlBack(a, shell);
        QCOMPARE(slowCalls(r.box, a.call).size(), r.before + 1);
    }

    void rebuildWhileTheProgramRuns_data() { actionRows(true); }
    void rebuildWhileTheProgramRuns()
    {
        QFETCH(int, index);
        Running r(slowActions()[index]);
        const SlowAction& a = r.a;
        Shell& shell = *r.shell;
        r.underWay();
        QVERIFY(!QTest::currentTestFailed());

        a.rebuild(shell);
        QVERIFY(!a.control(shell)->isEnabled()); // the new page knows the work is under way
        r.hold.open();
        QTRY_VERIFY_WITH_TIMEOUT(a.done(shell), 10000);
        controlBack(a, shell);
    }

    void closeWhileTheProgramRuns_data() { actionRows(); }
    void closeWhileTheProgramRuns()
    {
        QFETCH(int, index);
        Running r(slowActions()[index]);
        const QString ended = r.a.call.section(QLatin1Char(' '), 0, 0) + QStringLiteral(" ended");
        r.underWay();
        QVERIFY(!QTest::currentTestFailed());
        const qsizetype endedBefore = slowCalls(r.box, ended).size();
        r.shell.reset();
        // The program ends after the window is gone; its result must find nothing to touch.
        r.hold.open();
        QTRY_VERIFY_WITH_TIMEOUT(slowCalls(r.box, ended).size() > endedBefore, 10000);
        QTest::qWait(300);
    }

    // The dialog closed while its listing runs: the options are dropped, the log still tells.
    void dialogClosedWhileListing()
    {
        Running r(slowActions()[4]);
        Shell& shell = *r.shell;
        r.underWay();
        QVERIFY(!QTest::currentTestFailed());
        shell.window->findChild<QDialog*>(QStringLiteral("addProviderDialog"))->close();
        QTRY_VERIFY(!shell.window->findChild<QDialog*>(QStringLiteral("addProviderDialog")));
        r.hold.open();
        QTRY_VERIFY_WITH_TIMEOUT(r.a.done(shell), 10000);
    }

    // Start-up does not wait for npm: npm is asked once the window is on screen, the settings page
    // is built while npm is still busy and says so; npm's answer follows, and npm is asked once.
    void startupDoesNotWaitForTheRegistry()
    {
        Sandbox box;
        Hold hold(box);
        registryFakes(box, hold);
        hold.close();
        QWidget window;
        std::unique_ptr<UI> ui = buildMainWindow(qApp, &window, DefaultConfig(), EnvStatus{}, true);
        window.show();
        QVERIFY(!ui->npmRegistry()->busy());
        ui->askRegistryAtStart();
        QTRY_COMPARE_WITH_TIMEOUT(slowCalls(box, QStringLiteral("pwsh -NoProfile")).size(), 1, 10000);
        ui->buildDeferredPages();
        const auto label = [&] {
            auto* found = ui->content->widget(6)->findChild<QLabel*>(QStringLiteral("currentLabel"));
            return found ? found->text() : QString();
        };
        QTRY_VERIFY(!label().isEmpty());
        QVERIFY(ui->npmRegistry()->busy());
        QCOMPARE(label(), QStringLiteral("当前源: 检测中..."));
        hold.open();
        QTRY_COMPARE_WITH_TIMEOUT(label(), QStringLiteral("当前源: https://registry.example/\n"), 10000);
        QCOMPARE(slowCalls(box, QStringLiteral("pwsh -NoProfile")).size(), 1);
        ui.reset();
    }

    // The program builds the hidden pages after the first paint: a page selected before that is
    // built at once, the rest follow one per turn, and npm is still asked only once.
    void hiddenPagesFollowTheFirstPaint()
    {
        Sandbox box;
        Hold hold(box);
        registryFakes(box, hold);
        QWidget window;
        std::unique_ptr<UI> ui = buildMainWindow(qApp, &window, DefaultConfig(), EnvStatus{}, true);
        window.show();
        const auto built = [&](int i) { return !ui->content->widget(i)->property("deferredPage").toBool(); };
        QVERIFY(built(0));
        for (int i : {1, 2, 3, 4, 5, 6}) QVERIFY(!built(i));
        // Lines logged before the log's pages exist are in their views once they do.
        ui->appendLog(QStringLiteral("[操作] early"));
        QCOMPARE(ui->logLines, QStringList({QStringLiteral("[系统] Quorvane 环境助手已启动"), QStringLiteral("[操作] early")}));

        ui->switchPage(Page::Settings);
        QVERIFY(built(6));
        QCOMPARE(ui->content->currentIndex(), 6);
        ui->askRegistryAtStart(); // the page has asked npm already
        QTRY_COMPARE(ui->content->widget(6)->findChild<QLabel*>(QStringLiteral("currentLabel"))->text(),
                     QStringLiteral("当前源: https://registry.example/\n"));

        ui->buildDeferredPages();
        QTRY_VERIFY(built(1) && built(2) && built(3) && built(4) && built(5));
        // Each is polished and laid out at the window's size before it is ever shown, its scroll
        // column with its content.
        const auto ready = [&](int i) {
            QWidget* page = ui->content->widget(i);
            auto* scroll = page->findChild<QScrollArea*>();
            return page->testAttribute(Qt::WA_WState_Polished) && page->size() == ui->content->size() &&
                   (!scroll || scroll->widget());
        };
        QTRY_VERIFY(ready(1) && ready(2) && ready(3) && ready(4) && ready(5));
        for (int i : {1, 2, 3, 4, 5}) QVERIFY(!ui->content->widget(i)->isVisible());
        QCOMPARE(ui->content->currentIndex(), 6);
        const QString lines = QStringLiteral("[系统] Quorvane 环境助手已启动\n[操作] early\n");
        QCOMPARE(ui->logWidget->toPlainText(), lines);
        QCOMPARE(ui->dashboardLog->toPlainText(), lines);
        QCOMPARE(ui->content->count(), kPageCount);
        QCOMPARE(slowCalls(box, QStringLiteral("pwsh -NoProfile")).size(), 1);
        ui.reset();

        // The record may go while pages are still to be built (the window outlives it here).
        QWidget other;
        ui = buildMainWindow(qApp, &other, DefaultConfig(), EnvStatus{}, true);
        other.show();
        ui->buildDeferredPages();
        ui.reset();
        QTest::qWait(100);
        QVERIFY(other.findChildren<QWidget*>().size() > 0);
    }

private:
    // withPage: only the actions whose page can be rebuilt (the dialog's closing is tested apart).
    static void actionRows(bool withPage = false)
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < slowActions().size(); ++i)
            if (!withPage || slowActions()[i].rebuild) QTest::newRow(slowActions()[i].name) << i;
    }
};

QTEST_MAIN(ResponsiveTest)
#include "responsive_test.moc"
