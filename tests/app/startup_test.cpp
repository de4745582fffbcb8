// Start-up detection: it runs beside the event loop and its hand-over replaces pages 0 and 1 only.
#include "testsupport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace qv;
using namespace qv::test;

// Every window other than `main` that is shown while it watches, by class and object name. A
// widget made visible before it has a parent is shown as a window of its own for a moment (on
// Windows it takes the focus; under Wine without a window manager the program waits 2 s for it).
class StrayWindows : public QObject {
public:
    explicit StrayWindows(const QWidget* main) : main_(main) { qApp->installEventFilter(this); }
    QStringList shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow() && w != main_)
                shown << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        return false;
    }

private:
    const QWidget* main_;
};

class StartupTest : public QObject {
    Q_OBJECT

    // Installed tools; the version query of PowerShell 7 takes `pwshDelay` seconds.
    static void installTools(const Sandbox& box, const QString& pwshDelay)
    {
        box.fake(QStringLiteral("pwsh"),
                 QStringLiteral("if [ \"$1\" = --version ]; then sleep %1; echo 'PowerShell 7.4.1'; else exit 1; fi")
                     .arg(pwshDelay));
        box.fake(QStringLiteral("node"), QStringLiteral("echo v20.11.0"));
        box.fake(QStringLiteral("npm"), QStringLiteral("echo 10.2.4"));
        box.fake(QStringLiteral("quorvane"), QStringLiteral("echo 'Quorvane 2.5.0 (abc1234)'"));
    }

private Q_SLOTS:
    // What follows the first paint (detection, the hidden pages) runs once, after the paint; a
    // window that is never drawn, as one started minimised, still gets it after two seconds.
    void workAfterFirstPaintRunsOnceEvenWithoutAPaint()
    {
        QWidget painted;
        int paintedRuns = 0;
        afterFirstPaint(&painted, [&] { ++paintedRuns; });
        painted.resize(200, 100);
        painted.show();
        QVERIFY(QTest::qWaitForWindowExposed(&painted));
        QTRY_COMPARE(paintedRuns, 1);
        painted.repaint();
        QTest::qWait(2300); // past the fallback too
        QCOMPARE(paintedRuns, 1);

        QWidget hidden;
        int hiddenRuns = 0;
        QElapsedTimer clock;
        clock.start();
        afterFirstPaint(&hidden, [&] { ++hiddenRuns; });
        QTest::qWait(500);
        QCOMPARE(hiddenRuns, 0);
        QTRY_COMPARE_WITH_TIMEOUT(hiddenRuns, 1, 5000);
        QVERIFY(clock.elapsed() >= 1900);
    }

    void windowStaysResponsiveAndOnlyPagesZeroAndOneAreReplaced()
    {
        Sandbox box;
        installTools(box, QStringLiteral("2"));
        Shell s;
        s.ui->switchPage(Page::Logs); // the user moves to the Logs page before detection ends
        std::vector<QPointer<QWidget>> before;
        for (int i = 0; i < kPageCount; ++i) before.emplace_back(s.page(i));

        // A timer that keeps firing shows the event loop is free while pwsh sleeps.
        QElapsedTimer clock;
        qint64 last = 0, longestGap = 0;
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - last);
            last = now;
            ++ticks;
        });
        clock.start();
        timer.start(20);
        startDetection(*s.ui);
        QVERIFY(!s.ui->envReady); // the call itself returns at once
        QCOMPARE(s.page(0), before[0].data());

        QTRY_VERIFY_WITH_TIMEOUT(s.ui->envReady, 30000);
        timer.stop();
        QVERIFY2(clock.elapsed() >= 2000, "detection waited for the slow pwsh");
        QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("event loop stalled for %1 ms").arg(longestGap)));
        QVERIFY(ticks >= 20);

        QCOMPARE(s.ui->envStatus.PwshVersion, std::string("7.4.1"));
        QCOMPARE(s.ui->envStatus.NodeVersion, std::string("v20.11.0"));
        QCOMPARE(s.ui->envStatus.NpmVersion, std::string("10.2.4"));
        QCOMPARE(s.ui->envStatus.QuorvaneVersion, std::string("2.5.0"));
        QVERIFY(s.ui->envStatus.PwshInstalled && s.ui->envStatus.QuorvaneInstalled);

        // Old pages 0 and 1 go away; every other page is the very same object.
        QTRY_VERIFY(before[0].isNull() && before[1].isNull());
        QVERIFY(s.page(0) && s.page(1));
        for (int i = 2; i < kPageCount; ++i) QCOMPARE(s.page(i), before[static_cast<std::size_t>(i)].data());

        // The Logs page stays on display; the new pages stay hidden.
        QCOMPARE(s.ui->selectedIndex, 5);
        QCOMPARE(s.ui->content->currentIndex(), 5);
        QVERIFY(s.page(5)->isVisible());
        QVERIFY(!s.page(0)->isVisible());
        QVERIFY(!s.page(1)->isVisible());
    }

    // No page build shows a window of its own, in any state the pages are built in.
    void pagesShowNoWindowOfTheirOwn_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("installing");
        QTest::addColumn<bool>("starting");
        QTest::newRow("detecting") << false << false << QString() << false << false;
        QTest::newRow("nothing installed") << true << false << QString() << false << false;
        QTest::newRow("update offered") << true << true << QStringLiteral("9.0.0") << false << false;
        QTest::newRow("run starting") << true << true << QStringLiteral("9.0.0") << false << true;
        QTest::newRow("run under way") << true << true << QStringLiteral("9.0.0") << true << false;
    }
    void pagesShowNoWindowOfTheirOwn()
    {
        QFETCH(bool, ready);
        QFETCH(bool, installed);
        QFETCH(QString, latest);
        QFETCH(bool, installing);
        QFETCH(bool, starting);
        Sandbox box;
        EnvStatus env;
        env.QuorvaneInstalled = installed;
        env.QuorvaneVersion = installed ? "2.5.0" : "";
        Shell s(DefaultConfig(), env);
        StrayWindows stray(s.window.get());
        s.ui->envReady = ready;
        s.ui->quorvaneLatest = latest;
        s.ui->homeInstalling = installing;
        s.ui->homeStarting = starting;
        for (int i = 0; i < kPageCount; ++i) {
            s.ui->rebuild(static_cast<Page>(i));
            QApplication::processEvents();
        }
        s.ui->homeInstalling = s.ui->homeStarting = false; // nothing runs that would end them
        QVERIFY2(stray.shown.isEmpty(), qPrintable(stray.shown.join(QStringLiteral(", "))));
    }

    void homeOnDisplayIsReplacedInPlace()
    {
        Sandbox box;
        installTools(box, QStringLiteral("0"));
        Shell s;
        QPointer<QWidget> oldHome = s.page(0);
        startDetection(*s.ui);
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->envReady, 30000);
        QTRY_VERIFY(oldHome.isNull());
        QCOMPARE(s.ui->selectedIndex, 0);
        QCOMPARE(s.ui->content->currentIndex(), 0);
        QVERIFY(s.page(0)->isVisible());
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
