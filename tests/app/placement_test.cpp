// Main-window placement through the toolkit: found by its exact title, kept on top, minimised.
#include "testsupport.h"

using namespace qv;
using namespace qv::test;

// Changes the main window's flag and state through the UI object and reads the result back from
// the widget itself; a second test shows that nothing happens when the title does not match.
class PlacementTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void topmostSetAndClearedThenMinimised()
    {
        Sandbox box;
        Shell s;
        const QRect before = s.window->geometry();
        s.ui->setWindowTopMost(true);
        QVERIFY(s.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(s.window->isVisible());
        s.ui->setWindowTopMost(false);
        QVERIFY(!s.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(s.window->isVisible());
        // Only the size is compared, as the position may shift when the window is shown again with
        // other flags.
        QCOMPARE(s.window->geometry().size(), before.size());

        s.ui->setWindowTopMost(true);
        s.ui->minimizeWindow();
        QTRY_VERIFY(s.window->isMinimized());
        // Clearing keep-on-top afterwards does not bring the window back.
        s.ui->setWindowTopMost(false);
        QVERIFY(s.window->isMinimized());
        QVERIFY(!s.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void windowWithAnotherTitleIsLeftAlone()
    {
        Sandbox box;
        Shell s;
        // One trailing space is enough to make the title a different one.
        s.window->setWindowTitle(kWindowTitle + QStringLiteral(" "));
        s.ui->setWindowTopMost(true);
        s.ui->minimizeWindow();
        QVERIFY(!s.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!s.window->isMinimized());
    }
};

QTEST_MAIN(PlacementTest)
#include "placement_test.moc"
