// The program at the keyboard: the sidebar is one Tab stop with the arrows inside it, Tab goes
// through a page in reading order, Enter and Space press buttons, and the window still works
// when it is small.
#include "testsupport.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QSignalSpy>

using namespace qv;
using namespace qv::test;

namespace {

// Where a widget is, in window coordinates.
QRect place(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

bool insidePage(const QWidget* w, const QWidget* page) { return w && page->isAncestorOf(w); }

// The widgets Tab reaches, from the focus widget on, until it comes back to the first.
QList<QWidget*> tabCycle(QWidget* window)
{
    QList<QWidget*> seen;
    for (int i = 0; i < 200; ++i) {
        QWidget* f = QApplication::focusWidget();
        if (!f || seen.contains(f)) break;
        seen << f;
        QTest::keyClick(f, Qt::Key_Tab);
    }
    Q_UNUSED(window);
    return seen;
}

// One row per page the sidebar opens, and home and dashboard with a failed update's notice and a
// script window's line, which add a button and text to them.
void pagesWithNotices()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("notices");
    for (const NavItem& item : navItems())
        if (!item.ComingSoon) QTest::newRow(qPrintable(item.Title)) << pageIndex(item.Index) << false;
    for (Page page : {Page::Home, Page::Dashboard})
        QTest::newRow(qPrintable(navItems()[static_cast<std::size_t>(pageIndex(page))].Title + QStringLiteral(", with notices")))
            << pageIndex(page) << true;
}

// An update to 2.10.0 failed for a reason the program knows, and a script's window is open.
void showNotices(Shell& s)
{
    s.ui->envStatus.QuorvaneInstalled = true;
    s.ui->envStatus.QuorvaneVersion = "2.9.9";
    explainFailedUpdate(*s.ui);
    QVERIFY(s.ui->beginOperation(Operation::Removal));
    s.ui->rebuild(Page::Home);
    s.ui->rebuild(Page::Dashboard);
}

void showPage(Shell& s, Page page)
{
    s.ui->switchPage(page);
    QApplication::processEvents();
}

// The window active on the Logs page; `clear` is its 清除日志 button, a harmless one to press.
void onLogsPage(Shell& s, QPushButton*& clear)
{
    s.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    showPage(s, Page::Logs);
    clear = s.button(Page::Logs, QStringLiteral("清除日志"));
    QVERIFY(clear);
}

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sidebarIsOneTabStopWithArrowsInside()
    {
        Sandbox box;
        Shell s;
        s.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        const auto& nav = s.ui->navButtons;
        nav[0]->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), nav[0]);
        QTest::keyClick(nav[0], Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), s.ui->themeToggle); // not the next entry
        QTest::keyClick(s.ui->themeToggle, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), nav[0]);

        QTest::keyClick(nav[0], Qt::Key_Up); // the first entry stays the first
        QCOMPARE(QApplication::focusWidget(), nav[0]);
        QTest::keyClick(nav[0], Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), nav[1]);
        QCOMPARE(s.ui->selectedIndex, 0); // the arrows move, Enter chooses
        QTest::keyClick(nav[1], Qt::Key_Return);
        QCOMPARE(s.ui->selectedIndex, pageIndex(Page::Dashboard));
        QCOMPARE(QApplication::focusWidget(), nav[1]);
        QTest::keyClick(nav[1], Qt::Key_End);
        QCOMPARE(QApplication::focusWidget(), nav.back());
        QTest::keyClick(nav.back(), Qt::Key_Space);
        QCOMPARE(s.ui->selectedIndex, pageIndex(Page::Settings));

        // Only one entry is ever a Tab stop.
        int stops = 0;
        for (QPushButton* b : nav) stops += (b->focusPolicy() & Qt::TabFocus) ? 1 : 0;
        QCOMPARE(stops, 1);
        // A click chooses a page without leaving the keyboard's mark on the entry.
        s.ui->window->setFocus();
        QTest::mouseClick(nav[0], Qt::LeftButton);
        QCOMPARE(s.ui->selectedIndex, 0);
        QVERIFY(!nav[0]->hasFocus());
        QVERIFY(nav[0]->focusPolicy() & Qt::TabFocus);
    }

    void tabFollowsReadingOrderOnEveryPage_data()
    {
        pagesWithNotices();
    }
    void tabFollowsReadingOrderOnEveryPage()
    {
        QFETCH(int, page);
        QFETCH(bool, notices);
        Sandbox box;
        EnvStatus env;
        env.PwshInstalled = env.NodeInstalled = env.NpmInstalled = env.QuorvaneInstalled = true;
        Shell s(DefaultConfig(), env);
        s.ui->envReady = true;
        s.ui->rebuild(Page::Home);
        if (notices) showNotices(s);
        s.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        showPage(s, static_cast<Page>(page));
        QWidget* shown = s.page(page);
        s.ui->navButtons[static_cast<std::size_t>(page)]->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), s.ui->navButtons[static_cast<std::size_t>(page)]);
        const QList<QWidget*> cycle = tabCycle(s.window.get());

        QList<QWidget*> onPage;
        for (QWidget* w : cycle)
            if (insidePage(w, shown)) onPage << w;
        // Every control of the page that takes the Tab key is reached ...
        for (QWidget* w : shown->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(shown) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
            if (qobject_cast<QAbstractScrollArea*>(w) && !qobject_cast<QAbstractScrollArea*>(w)->viewport()) continue;
            QStringList names;
            for (QWidget* c : cycle) names << c->objectName() + QLatin1Char('/') + c->metaObject()->className();
            QVERIFY2(onPage.contains(w), qPrintable(QStringLiteral("not reached: ") + w->objectName() + QLatin1Char(' ') +
                                                    w->metaObject()->className() + QStringLiteral(" in ") +
                                                    names.join(QLatin1Char(' '))));
        }
        // ... in reading order: each next stop is further right on the same line, or lower.
        for (int i = 1; i < onPage.size(); ++i) {
            const QRect a = place(onPage[i - 1], s.window.get()), b = place(onPage[i], s.window.get());
            const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
            const bool ok = sameLine ? b.left() > a.left() : b.top() >= a.bottom() - 2;
            QVERIFY2(ok, qPrintable(QStringLiteral("%1 before %2").arg(onPage[i - 1]->objectName() + QLatin1Char('/') +
                                                                          onPage[i - 1]->metaObject()->className(),
                                                                      onPage[i]->objectName() + QLatin1Char('/') +
                                                                          onPage[i]->metaObject()->className())));
        }
        // The sidebar's one stop and the theme switch come before the page.
        QVERIFY(cycle.contains(s.ui->themeToggle));
        int navStops = 0;
        for (QWidget* w : cycle) navStops += std::count(s.ui->navButtons.begin(), s.ui->navButtons.end(), w);
        QCOMPARE(navStops, 1);
    }

    void enterAndSpacePressTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    }
    void enterAndSpacePressTheFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Sandbox box;
        Shell s;
        QPushButton* clear = nullptr;
        onLogsPage(s, clear);
        if (!clear) return;
        QSignalSpy pressed(clear, &QPushButton::clicked);
        clear->setFocus(Qt::TabFocusReason);
        QTest::keyClick(clear, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        QCOMPARE(pressed.count(), 1);
        // Ctrl+Enter is not a press, and a disabled button takes none.
        QTest::keyClick(clear, Qt::Key_Return, Qt::ControlModifier);
        clear->setEnabled(false);
        QTest::keyClick(clear, Qt::Key_Return);
        QCOMPARE(pressed.count(), 1);
    }

    // The ring marks where the keyboard went; a click focuses a button without marking it.
    void focusMarkFollowsTheKeyboardOnly()
    {
        Sandbox box;
        Shell s;
        QPushButton* clear = nullptr;
        onLogsPage(s, clear);
        if (!clear) return;
        auto marked = [](QPushButton* b) { return b->property("keyboardFocus").toBool(); };
        QTest::mouseClick(clear, Qt::LeftButton);
        QVERIFY(clear->hasFocus());
        QVERIFY(!marked(clear));
        s.ui->navButtons[pageIndex(Page::Logs)]->setFocus(Qt::MouseFocusReason);
        QVERIFY(!marked(s.ui->navButtons[pageIndex(Page::Logs)]));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(marked(s.ui->navButtons[pageIndex(Page::Logs) + 1]));
        clear->setFocus(Qt::TabFocusReason);
        QVERIFY(marked(clear));
        QVERIFY(!marked(s.ui->navButtons[pageIndex(Page::Logs) + 1]));
        const QImage ring = clear->grab().toImage();
        s.ui->themeToggle->setFocus(Qt::MouseFocusReason);
        QVERIFY(!marked(clear));
        clear->setFocus(Qt::MouseFocusReason);
        QVERIFY(!marked(clear));
        QVERIFY(clear->grab().toImage() != ring); // the mark is drawn, and goes again
    }

    void everyButtonIsReachableInASmallWindow_data()
    {
        pagesWithNotices();
    }
    void everyButtonIsReachableInASmallWindow()
    {
        QFETCH(int, page);
        QFETCH(bool, notices);
        Sandbox box;
        Shell s;
        s.ui->envReady = true;
        s.ui->rebuild(Page::Home);
        if (notices) showNotices(s);
        s.window->resize(900, 600);
        showPage(s, static_cast<Page>(page));
        QWidget* shown = s.page(page);
        QCOMPARE(s.window->size(), QSize(900, 600));
        for (QPushButton* b : shown->findChildren<QPushButton*>()) {
            if (!b->isVisibleTo(shown)) continue;
            // Scrolled into view where the page scrolls, each button is whole on screen.
            for (QWidget* up = b->parentWidget(); up; up = up->parentWidget())
                if (auto* scroll = qobject_cast<QScrollArea*>(up)) scroll->ensureWidgetVisible(b, 0, 0);
            QApplication::processEvents();
            const QRect whole = place(b, s.window.get());
            QVERIFY2(s.window->rect().contains(whole), qPrintable(b->text() + QStringLiteral(" outside the window")));
            QVERIFY2(b->visibleRegion().boundingRect() == b->rect(), qPrintable(b->text() + QStringLiteral(" is cut")));
        }
    }

    void startsAtItsSizeAndShrinksToSmallScreens()
    {
        Sandbox box;
        Shell s;
        QCOMPARE(s.window->size(), QSize(1440, 820));
        const QSize least = s.window->minimumSizeHint().expandedTo(s.window->minimumSize());
        QVERIFY2(least.width() <= 900 && least.height() <= 600,
                 qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
        QCOMPARE(startSize(QSize(1920, 1040)), QSize(1440, 820));
        QCOMPARE(startSize(QSize(910, 510)), QSize(910, 510));
        QCOMPARE(startSize(QSize(1280, 680)), QSize(1280, 680));
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
