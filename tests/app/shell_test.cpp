// The window frame: navigation, page stack, dark mode, theme tables, activity log and toasts.
#include "testsupport.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "widgets/toast.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QSplitter>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace qv;
using namespace qv::test;

#ifdef Q_OS_WIN
namespace {

// Access violations raised on the threads listed here, as they run or end.
std::array<std::atomic<DWORD>, 8> watchedThreads {};
// Atomic because the handler that adds to it runs on the faulting thread itself, and several of
// the watched threads may fault at the same moment.
std::atomic<int> faultsOnWatchedThreads {0};

// A vectored handler runs on the thread that raised the exception, so the current thread id tells
// whose fault it is. Slots still holding 0 match nothing, since Windows gives no thread the id 0.
// Faults on other threads and other exception codes are passed over uncounted.
LONG WINAPI countFaults(EXCEPTION_POINTERS* e)
{
    if (e->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        const DWORD self = GetCurrentThreadId();
        for (const auto& t : watchedThreads)
            if (t == self) ++faultsOnWatchedThreads;
    }
    // Counting must not swallow the fault: the search goes on to the next handler just as if this
    // one were not installed.
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace
#endif

// Tests that need the window declare the Sandbox before the Shell. Locals are destroyed in reverse
// order, so the window is gone before its sandbox is; keep that order in new tests. A slot ending
// in _data supplies the rows for the test of the same name.
class ShellTest : public QObject {
    Q_OBJECT

    static int visiblePages(const Shell& s)
    {
        // isVisible() is true only when the whole parent chain is shown, so this counts pages
        // really on display, not pages that merely were not hidden. It would give 0 while the
        // window itself is hidden.
        int n = 0;
        for (int i = 0; i < kPageCount; ++i) n += s.page(i)->isVisible() ? 1 : 0;
        return n;
    }
    static int colouredHighlights(const Shell& s)
    {
        // A highlight counts as lit when its fill has any opacity at all; a fully transparent fill
        // is how an entry that is not selected looks.
        int n = 0;
        for (QFrame* h : s.ui->navHighlights) n += h->property("fill").value<QColor>().alpha() > 0 ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void startsOnHomeWithOneHighlight()
    {
        Sandbox box;
        Shell s;
        QCOMPARE(s.ui->selectedIndex, 0);
        QVERIFY(s.page(0)->isVisible());
        QCOMPARE(visiblePages(s), 1);
        QCOMPARE(colouredHighlights(s), 1);
        QCOMPARE(s.ui->navHighlights[0]->property("fill").value<QColor>(), navSelectedBg);
        QCOMPARE(s.window->windowTitle(), QStringLiteral("Quorvane 自动部署工具 v0.1.2"));
        QCOMPARE(s.window->windowIconText(), s.window->windowTitle());
        QCOMPARE(s.window->size(), QSize(1440, 820));
        auto* split = s.window->findChild<QSplitter*>();
        QVERIFY(split);
        const QList<int> sizes = split->sizes();
        // The sidebar's share is taken from the two pane widths, not the window width, because the
        // splitter handle takes a few pixels of its own. Panes of 259 and 1180, for example, give
        // 259 * 100 / 1439 = 17.998, well inside the one point allowed around 18.
        QVERIFY(qAbs(sizes[0] * 100.0 / (sizes[0] + sizes[1]) - 18.0) < 1.0);
    }

    void navigationTextsAndAccessibleNames()
    {
        Sandbox box;
        Shell s;
        // The leading blanks are part of the button text. The accessible name is the same text
        // trimmed at both ends, so the double blank before the bracket in the coming-soon entries
        // stays in it.
        const QStringList expected = {
            QStringLiteral("  首页"),
            QStringLiteral("  仪表盘 (高级)"),
            QStringLiteral("  模型配置  (敬请期待)"),
            QStringLiteral("  技能管理  (敬请期待)"),
            QStringLiteral("  频道设置  (敬请期待)"),
            QStringLiteral("  日志"),
            QStringLiteral("  系统设置"),
        };
        for (int i = 0; i < kPageCount; ++i) {
            QCOMPARE(s.ui->navButtons[static_cast<std::size_t>(i)]->text(), expected[i]);
            QCOMPARE(s.ui->navButtons[static_cast<std::size_t>(i)]->accessibleName(), expected[i].trimmed());
            QVERIFY(!s.ui->navButtons[static_cast<std::size_t>(i)]->icon().isNull());
        }
    }

    // Each row of the navigation table builds its own page into its own slot of the stack.
    void navigationTableBuildsEachPageInItsSlot()
    {
        Sandbox box;
        Shell s;
        const QList<QPair<Page, QString>> marks = {
            {Page::Home, QStringLiteral("homePage")},         {Page::Dashboard, QStringLiteral("dashboardPage")},
            {Page::Models, QStringLiteral("modelsPage")},     {Page::Skills, QStringLiteral("openSkillMarket")},
            {Page::Channels, QStringLiteral("saveChannels")}, {Page::Logs, QStringLiteral("logsPage")},
            {Page::Settings, QStringLiteral("settingsScroll")},
        };
        QCOMPARE(static_cast<int>(navItems().size()), kPageCount);
        for (int i = 0; i < kPageCount; ++i) {
            const NavItem& item = navItems()[static_cast<std::size_t>(i)];
            // The row number, the page's index and its slot in the stack must agree, because the
            // tests and the window address pages both by number and by name. Reordering the table
            // without the enum fails here.
            QCOMPARE(pageIndex(item.Index), i);
            QCOMPARE(item.ComingSoon, item.Index == Page::Models || item.Index == Page::Skills || item.Index == Page::Channels);
        }
        for (const auto& [page, mark] : marks) {
            // One page other than the rebuilt one is remembered and must still be the same widget
            // afterwards: Home stands as that witness, or Logs when Home itself is rebuilt.
            QWidget* other = s.page(page == Page::Home ? Page::Logs : Page::Home);
            s.ui->rebuild(page);
            // findChild() searches below a widget and does not consider the widget itself, so a
            // mark carried by the page's own root needs the separate objectName() test.
            QVERIFY2(s.page(page)->objectName() == mark || s.page(page)->findChild<QWidget*>(mark), qPrintable(mark));
            QCOMPARE(s.page(page == Page::Home ? Page::Logs : Page::Home), other);
        }
    }

    // Every thread is counted until it has ended and the steps it handed over have run; a result
    // whose window is gone is dropped but still counted off.
    void backgroundWorkIsCountedUntilItsStepsHaveRun()
    {
        Sandbox box;
        Shell s;
        // Building the window may have started work of its own. Waiting for it to drain makes the
        // exact count of 1 below belong to this test's thread alone.
        waitIdle();
        std::atomic<bool> release{false};
        int countInStep = -1;
        startBackground([&release, &countInStep] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The step records the count while it is itself running. It must see 1 and not 0,
            // which shows that the work is counted off after its steps and not when the thread's
            // function returns.
            postToUi([&countInStep] { countInStep = pendingWork(); });
        });
        QCOMPARE(pendingWork(), 1);
        // The event loop runs for 50 ms while the thread is still held by the flag, so a count
        // that dropped too early would show up here.
        QTest::qWait(50);
        QCOMPARE(pendingWork(), 1);
        release = true;
        QTRY_COMPARE(pendingWork(), 0);
        QCOMPARE(countInStep, 1);

        bool delivered = false;
        auto gone = std::make_unique<QWidget>();
        runInBackground(gone.get(), [] { return 7; }, [&delivered](int) { delivered = true; });
        // The widget is destroyed before this thread returns to its event loop, so the result
        // finds its window already gone.
        gone.reset();
        QTRY_COMPARE(pendingWork(), 0);
        QVERIFY(!delivered);
        // The counterpart with a living window: without it, a runInBackground that never delivered
        // anything would pass the check above.
        runInBackground(s.window.get(), [] { return 7; }, [&delivered](int v) { delivered = v == 7; });
        QTRY_COMPARE(pendingWork(), 0);
        QVERIFY(delivered);
    }

    // Threads that matched a regular expression, as the doctor's do with npm's answer, end
    // cleanly. The mingw-w64 runtime destroys a thread's thread_local objects after freeing their
    // storage, and eight threads ending together make a destructor that reads it fault. Every
    // thread started must also run its work: eight std::threads started together sometimes had one
    // end without running it.
    void threadsEndCleanlyAfterMatchingARegularExpression()
    {
#ifndef Q_OS_WIN
        QSKIP("only the mingw-w64 runtime destroys thread_local objects after their storage");
#else
        postToUi([] {}); // the relay belongs to this thread
        // Whether the threads end close enough together to fault is a matter of timing, so the
        // attempt is repeated ten times.
        for (int round = 0; round < 10; ++round) {
            // Counter and ids are cleared before the handler goes in. Windows may hand out an old
            // thread id again, and one left from the last round would charge an unrelated thread's
            // fault to this test.
            faultsOnWatchedThreads = 0;
            for (auto& t : watchedThreads) t = 0;
            // The nonzero first argument puts this handler at the front of the chain, so it sees a
            // fault before any other handler can deal with it.
            void* handler = AddVectoredExceptionHandler(1, countFaults);
            QVERIFY(handler);
            std::vector<HANDLE> threads;
            QStringList answers;
            for (std::size_t i = 0; i < watchedThreads.size(); ++i) {
                // The index is copied because the loop variable moves on while the thread runs.
                // The two lists are captured by reference but touched only in the posted step,
                // which runs on this thread, so they need no lock.
                startBackground([i, &threads, &answers] {
                    // The id is stored before the regular expression is used, so that the matching
                    // and the thread's ending are both under watch. Each thread writes its own
                    // slot.
                    watchedThreads[i] = GetCurrentThreadId();
                    HANDLE self = nullptr;
                    // GetCurrentThread() returns a pseudo handle that means whichever thread uses
                    // it, so it would be useless to the waiting thread. The duplicate is a real
                    // handle to this thread; SYNCHRONIZE is the one right that waiting needs. It
                    // stays open after the thread ends, until the loop below closes it.
                    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE,
                                    FALSE, 0);
                    // The text splits into the notice and the address; a run of \r\n counts as one
                    // separator, and the empty piece after the last one is skipped. The address is
                    // therefore item 1, and value(1) would give an empty string rather than fail
                    // if it were absent.
                    const QStringList lines = QStringLiteral("npm notice\r\nhttp://127.0.0.1:4873/\r\n")
                                                  .split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
                    // The handle and the lines are copied into the step, because it may run after
                    // the thread's own locals are gone.
                    postToUi([self, lines, &threads, &answers] {
                        threads.push_back(self);
                        answers << lines.value(1);
                    });
                });
            }
            // At zero all posted steps have run, so the list of handles is complete and nothing
            // adds to it while it is walked below.
            QTRY_COMPARE(pendingWork(), 0);
            QCOMPARE(threads.size(), watchedThreads.size());
            for (HANDLE h : threads) {
                QVERIFY(h);
                // A thread handle is signalled when the thread has terminated. Waiting on it
                // brings faults raised during the thread's last moments into the count before the
                // count is read.
                QCOMPARE(WaitForSingleObject(h, 20000), static_cast<DWORD>(WAIT_OBJECT_0)); // ended, destructors run
                CloseHandle(h);
            }
            // Removed only after all the waits: taken out earlier, it would miss the faults of
            // threads still ending.
            RemoveVectoredExceptionHandler(handler);
            // All threads produce the same answer, so the order in which they finish does not
            // matter, and a list of eight shows that none ended without doing its work.
            QCOMPARE(answers, QStringList(watchedThreads.size(), QStringLiteral("http://127.0.0.1:4873/")));
            QCOMPARE(faultsOnWatchedThreads.load(), 0);
        }
#endif
    }

    // Windows has no icon font of its own: the icons must come from the one compiled in.
    void iconFontAndProgramIconAreCompiledIn()
    {
        const QRawFont font = iconFont(24);
        QVERIFY(font.isValid());
        QCOMPARE(font.familyName(), QStringLiteral("Material Icons"));
        QVERIFY(font.supportsCharacter(QChar(0xe88a))); // home
        // The glyph is drawn, centred: ink on both sides of the middle, none in the corners.
        const QImage home = icon(QStringLiteral("home")).pixmap(QSize(24, 24)).toImage();
        // Any opacity counts as ink, so the soft edges of the glyph are included.
        const auto inked = [&home](int x, int y) { return qAlpha(home.pixel(x, y)) > 0; };
        // An even width of 24 has no single middle column: 11 and 12 lie on either side of it, and
        // ink in one of them is enough.
        QVERIFY(inked(12, 12) || inked(11, 12));
        bool left = false, right = false;
        for (int x = 0; x < 24; ++x)
            for (int y = 0; y < 24; ++y)
                if (inked(x, y)) (x < 12 ? left : right) = true;
        QVERIFY(left && right);
        QVERIFY(!inked(0, 0) && !inked(23, 23));
        const QIcon programIcon = applicationIcon();
        QVERIFY(!programIcon.isNull());
        // actualSize() may answer with less than was asked for but not more, so asking for 256
        // reveals how large the icon can really be drawn; at least 64 is required.
        QVERIFY(programIcon.actualSize(QSize(256, 256)).width() >= 64);
    }

    // A click on such an entry leaves one log line and a toast, and nothing else: the selection,
    // the highlight and the very widget shown as Home must all be unchanged.
    void comingSoonEntriesOnlyAnswer()
    {
        Sandbox box;
        Shell s;
        const int before = s.ui->logLines.size();
        QWidget* home = s.page(0);
        QTest::mouseClick(s.ui->navButtons[2], Qt::LeftButton);
        QCOMPARE(s.ui->logLines.size(), before + 1);
        QCOMPARE(s.ui->logLines.last(), QStringLiteral("[提示] 「模型配置」功能暂不支持"));
        auto* toast = s.window->findChild<Toast*>();
        QVERIFY(toast);
        QCOMPARE(toast->text(), QStringLiteral("暂不支持"));
        QCOMPARE(s.ui->selectedIndex, 0);
        QCOMPARE(s.page(0), home);
        QVERIFY(home->isVisible());
        QCOMPARE(colouredHighlights(s), 1);
        QCOMPARE(s.ui->navHighlights[0]->property("fill").value<QColor>(), navSelectedBg);
    }

    void switchingShowsExactlyOnePage()
    {
        Sandbox box;
        Shell s;
        // The pointer is taken before the first click, so the comparison below also shows that
        // opening the page did not replace it.
        QWidget* logs = s.page(5);
        QTest::mouseClick(s.ui->navButtons[5], Qt::LeftButton);
        QCOMPARE(s.ui->selectedIndex, 5);
        QVERIFY(logs->isVisible());
        QCOMPARE(visiblePages(s), 1);
        QCOMPARE(colouredHighlights(s), 1);
        QTest::mouseClick(s.ui->navButtons[5], Qt::LeftButton); // again: nothing rebuilt
        QCOMPARE(s.page(5), logs);
        QTest::mouseClick(s.ui->navButtons[0], Qt::LeftButton);
        QVERIFY(s.page(0)->isVisible());
        QCOMPARE(visiblePages(s), 1);
        QCOMPARE(colouredHighlights(s), 1);
    }

    // The replacement takes over the visibility of the slot it goes into. Slot 1 is hidden behind
    // Logs, so its new page must stay hidden, while the new page for slot 5 must appear at once.
    void rebuildOfAHiddenPageKeepsItHidden()
    {
        Sandbox box;
        Shell s;
        s.ui->switchPage(Page::Logs);
        auto* fresh = new QWidget;
        s.ui->rebuildPage(1, fresh);
        QCOMPARE(s.page(1), fresh);
        QVERIFY(!fresh->isVisible());
        QVERIFY(s.page(5)->isVisible());
        auto* freshLogs = new QWidget;
        s.ui->rebuildPage(5, freshLogs);
        QVERIFY(freshLogs->isVisible());
        QCOMPARE(visiblePages(s), 1);
    }

    void darkToggleRebuildsOnlyTheSelectedPage()
    {
        Sandbox box;
        Shell s;
        s.ui->switchPage(Page::Logs);
        QWidget* oldPages[kPageCount];
        for (int i = 0; i < kPageCount; ++i) oldPages[i] = s.page(i);
        const int lines = s.ui->logLines.size();

        QTest::mouseClick(s.ui->themeToggle, Qt::LeftButton);
        QVERIFY(s.ui->isDark);
        // The button names the mode a click leads to, so in dark mode it offers the light one.
        QCOMPARE(s.ui->themeToggle->text(), QStringLiteral(" 浅色模式"));
        QCOMPARE(s.ui->themeToggle->property("iconName").toString(), QStringLiteral("eye"));
        QCOMPARE(s.ui->sidebarBg->property("fill").value<QColor>(), sidebarBg);
        QCOMPARE(s.ui->navHighlights[5]->property("fill").value<QColor>(), navSelectedBgDark);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(22, 22, 34));
        // One comparison checks both halves of the rule: page 5, on display, must be a new widget,
        // and the other six must be the old ones.
        for (int i = 0; i < kPageCount; ++i) QCOMPARE(s.page(i) != oldPages[i], i == 5);
        // The rebuilt Logs page shows the same log and writes nothing of its own.
        QCOMPARE(s.ui->logLines.size(), lines);
        // join() puts a line break between lines only, while the widget holds one after the last
        // line too, hence the extra one: lines a and b read as "a\nb\n".
        QCOMPARE(s.ui->logWidget->toPlainText(), s.ui->logLines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        // logWidget has to point into the new page. Left on the old one, later log lines would go
        // to a widget nobody sees.
        QVERIFY(s.page(5)->isAncestorOf(s.ui->logWidget));
        QVERIFY(s.page(5)->isVisible());
        QCOMPARE(visiblePages(s), 1);

        QTest::mouseClick(s.ui->themeToggle, Qt::LeftButton);
        QVERIFY(!s.ui->isDark);
        QCOMPARE(s.ui->themeToggle->text(), QStringLiteral(" 深色模式"));
        QCOMPARE(s.ui->themeToggle->property("iconName").toString(), QStringLiteral("eye-off"));
        QCOMPARE(s.ui->sidebarBg->property("fill").value<QColor>(), sidebarBgLight);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(245, 245, 250));
        QCOMPARE(s.ui->logLines.size(), lines);
        QCOMPARE(colouredHighlights(s), 1);
    }

    // The toggle rebuilds only the page on display; a page built in the other theme is built
    // again when it is next shown, so its own colours follow. Logs takes its colours from the
    // palette and is left alone.
    void pageBuiltBeforeTheSwitchShowsTheNewColours()
    {
        Sandbox box;
        Shell s;
        s.ui->switchPage(Page::Dashboard);
        // The Dashboard has been shown once in the light theme and is now hidden, so the toggle
        // rebuilds Settings and leaves the Dashboard in its old colours until it is opened.
        s.ui->switchPage(Page::Settings);
        s.ui->toggleTheme();
        const int lines = s.ui->logLines.size();
        QWidget* before = s.page(Page::Dashboard);
        s.ui->switchPage(Page::Dashboard);
        QVERIFY(s.page(Page::Dashboard) != before);
        auto* prefix = s.page(Page::Dashboard)->findChild<QWidget*>(QStringLiteral("row_pwsh"))->findChild<QLabel*>(
            QStringLiteral("prefix"));
        QVERIFY(prefix);
        // The label's own palette is read, not the application's: a colour fixed when the page was
        // built would not follow a change of the application palette.
        QCOMPARE(prefix->palette().color(QPalette::WindowText), textPrimary);
        QWidget* dashboard = s.page(Page::Dashboard);
        s.ui->switchPage(Page::Home);
        s.ui->switchPage(Page::Dashboard);
        QCOMPARE(s.page(Page::Dashboard), dashboard); // built once for the new theme, then kept
        s.ui->switchPage(Page::Logs);
        // The count was taken after the toggle, so this shows that neither the late rebuild nor
        // the page changes wrote to the log.
        QCOMPARE(s.ui->logLines.size(), lines);
    }

    // A page with a scroll column hands the column its content when it is first shown; a page
    // built while hidden (here after a theme switch) must still appear whole.
    void columnOfAPageBuiltHiddenIsWholeWhenOpened()
    {
        Sandbox box;
        Shell s;
        // With Logs on display during the toggle, the five pages below are all hidden at that
        // moment and get built again as they are opened.
        s.ui->switchPage(Page::Logs);
        s.ui->toggleTheme();
        for (Page page : {Page::Dashboard, Page::Models, Page::Skills, Page::Channels, Page::Settings}) {
            s.ui->switchPage(page);
            auto* scroll = s.page(page)->findChild<QScrollArea*>();
            QVERIFY(scroll);
            // The scroll area has no widget until the column is handed its content, so a null here
            // means the hand-over on first showing did not take place.
            QWidget* body = scroll->widget();
            QVERIFY2(body, qPrintable(scroll->objectName()));
            QVERIFY(body->isVisible());
            // Being visible is not enough: content handed over late could be left with too little
            // height, its rows squeezed together or cut off.
            QVERIFY(body->height() >= body->minimumSizeHint().height());
            auto* label = body->findChild<QLabel*>();
            QVERIFY(label);
            QVERIFY(label->isVisible());
        }
    }

    // Under the mouse a filled button keeps its colour's hue, only a shade lighter or darker.
    void hoverKeepsEachImportancesHue_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void hoverKeepsEachImportancesHue()
    {
        QFETCH(bool, dark);
        const QString css = QuorvaneTheme{dark ? ThemeVariant::Dark : ThemeVariant::Light}.styleSheet();
        for (const char* level : {"high", "success", "warning", "danger"}) {
            auto colourOf = [&](const QString& selector) {
                // The blank and brace after the selector make the match exact. Without them the
                // plain button's selector would also match the start of its :hover rule, and both
                // lookups could return the same colour.
                const qsizetype at = css.indexOf(selector + QStringLiteral(" {"));
                // QVERIFY2 contains a bare return, which does not compile in a lambda that returns
                // a QColor. The inner lambda returns nothing and gives the macro a place to return
                // from.
                [&] { QVERIFY2(at >= 0, qPrintable(selector)); }();
                const QRegularExpression bg(QStringLiteral("background: rgba\\((\\d+),(\\d+),(\\d+),(\\d+)\\)"));
                // Matching begins at the selector, so the first background found after it is the
                // one taken. The alpha value must be present but is not compared.
                const QRegularExpressionMatch m = bg.match(css, at);
                return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            };
            const QString base = QStringLiteral("QPushButton[importance=\"%1\"]").arg(QLatin1String(level));
            const QColor normal = colourOf(base), hover = colourOf(base + QStringLiteral(":hover"));
            QVERIFY2(normal != hover, level);
            // The hue is an angle in degrees. A lighter or darker shade of a colour keeps it
            // nearly unchanged, and 6 degrees leave room for rounding to whole colour values.
            QVERIFY2(qAbs(normal.hslHue() - hover.hslHue()) <= 6, qPrintable(QStringLiteral("%1: %2 -> %3").arg(
                QLatin1String(level), normal.name(), hover.name())));
        }
    }

    void themeColourTables_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("dark");
        QTest::addColumn<QColor>("light");
        // The role travels through the data table as an int and is cast back in the test, so the
        // enum need not be registered as a meta type.
        auto row = [](const char* name, ColorRole r, QColor d, QColor l) {
            QTest::newRow(name) << static_cast<int>(r) << d << l;
        };
        row("background", ColorRole::Background, QColor(22, 22, 34, 255), QColor(245, 245, 250, 255));
        row("foreground", ColorRole::Foreground, textPrimary, textPrimaryLight);
        row("primary", ColorRole::Primary, accentColor, accentColor);
        row("button", ColorRole::Button, accentColor, accentColor);
        row("disabled button", ColorRole::DisabledButton, QColor(85, 85, 85, 255), QColor(204, 204, 204, 255));
        row("error", ColorRole::Error, QColor(192, 57, 43, 255), QColor(192, 57, 43, 255));
        // The last number is the opacity out of 255: 51 is 20 percent on dark and 34 about 13
        // percent on light, so the same pink tints whatever lies beneath it.
        row("hover", ColorRole::Hover, QColor(248, 144, 160, 51), QColor(248, 144, 160, 34));
        row("pressed", ColorRole::Pressed, QColor(224, 85, 112, 255), QColor(224, 85, 112, 255));
        row("input background", ColorRole::InputBackground, QColor(34, 34, 51, 255), QColor(255, 255, 255, 255));
        row("placeholder", ColorRole::Placeholder, textSecondary, textSecondaryLight);
        row("scroll bar", ColorRole::ScrollBar, QColor(68, 68, 85, 255), QColor(204, 204, 221, 255));
        row("shadow", ColorRole::Shadow, QColor(0, 0, 0, 68), QColor(0, 0, 0, 34));
        row("success", ColorRole::Success, mildGreenColor, mildGreenColor);
        row("warning", ColorRole::Warning, mildOrangeColor, mildOrangeColor);
        // Light answers of these three come from the default theme.
        row("separator", ColorRole::Separator, QColor(51, 51, 68, 255),
            DefaultTheme::Color(ColorRole::Separator, ThemeVariant::Light));
        row("menu background", ColorRole::MenuBackground, QColor(30, 30, 46, 255),
            DefaultTheme::Color(ColorRole::MenuBackground, ThemeVariant::Light));
        row("overlay background", ColorRole::OverlayBackground, QColor(26, 26, 46, 238),
            DefaultTheme::Color(ColorRole::OverlayBackground, ThemeVariant::Light));
        const QColor white(255, 255, 255, 255);
        row("on error", ColorRole::ForegroundOnError, white, white);
        row("on primary", ColorRole::ForegroundOnPrimary, white, white);
        row("on success", ColorRole::ForegroundOnSuccess, white, white);
        row("on warning", ColorRole::ForegroundOnWarning, white, white);
        // Not ours: the default theme in the record's own variant.
        row("focus", ColorRole::Focus, DefaultTheme::Color(ColorRole::Focus, ThemeVariant::Dark),
            DefaultTheme::Color(ColorRole::Focus, ThemeVariant::Light));
        row("selection", ColorRole::Selection, DefaultTheme::Color(ColorRole::Selection, ThemeVariant::Dark),
            DefaultTheme::Color(ColorRole::Selection, ThemeVariant::Light));
    }
    void themeColourTables()
    {
        QFETCH(int, role);
        QFETCH(QColor, dark);
        QFETCH(QColor, light);
        const auto r = static_cast<ColorRole>(role);
        // Both records are built for each row, and each is asked with both variants, so one row
        // makes four comparisons.
        const QuorvaneTheme d{ThemeVariant::Dark}, l{ThemeVariant::Light};
        // The requested variant never matters: the record's own one does.
        for (ThemeVariant asked : {ThemeVariant::Dark, ThemeVariant::Light}) {
            QCOMPARE(d.Color(r, asked), dark);
            QCOMPARE(l.Color(r, asked), light);
        }
    }

    // Backs up the rows above that take their expected colours from the default theme. Were its
    // two variants alike, those rows could not tell which one had been asked for; one role that
    // differs is enough.
    void defaultThemeDiffersBetweenVariants()
    {
        QVERIFY(DefaultTheme::Color(ColorRole::Focus, ThemeVariant::Dark) !=
                    DefaultTheme::Color(ColorRole::Focus, ThemeVariant::Light) ||
                DefaultTheme::Color(ColorRole::Separator, ThemeVariant::Dark) !=
                    DefaultTheme::Color(ColorRole::Separator, ThemeVariant::Light));
    }

    void themeSizes()
    {
        for (ThemeVariant v : {ThemeVariant::Dark, ThemeVariant::Light}) {
            const QuorvaneTheme t{v};
            QCOMPARE(t.Size(SizeRole::Text), 14.0);
            QCOMPARE(t.Size(SizeRole::Padding), 6.0);
            QCOMPARE(t.Size(SizeRole::ScrollBar), 8.0);
            QCOMPARE(t.Size(SizeRole::InlineIcon), 16.0);
            // These two sizes are not set by this theme and must come through unchanged from the
            // default one, whatever its numbers are.
            QCOMPARE(t.Size(SizeRole::HeadingText), DefaultTheme::Size(SizeRole::HeadingText));
            QCOMPARE(t.Size(SizeRole::InnerPadding), DefaultTheme::Size(SizeRole::InnerPadding));
        }
        const QFont bold = QuorvaneTheme{ThemeVariant::Dark}.Font(TextStyle::Bold);
        QVERIFY(bold.bold());
        QCOMPARE(bold, DefaultTheme::Font(TextStyle::Bold));
    }

    void highImportanceButtonIsAccentWithWhiteText()
    {
        for (ThemeVariant v : {ThemeVariant::Light, ThemeVariant::Dark}) {
            applyTheme(*qApp, QuorvaneTheme{v});
            QWidget host;
            auto* b = makeButton(QStringLiteral("安装 Windows 版"), QString(), Importance::High);
            // The host takes ownership of the button and, standing on the stack, deletes it at the
            // end of each round.
            b->setParent(&host);
            b->resize(200, 40);
            host.resize(220, 60);
            host.show();
            QVERIFY(QTest::qWaitForWindowExposed(&host));
            const QImage img = b->grab().toImage();
            // Four pixels in from the left edge at half height lies beside the centred text and
            // away from the corners, so the plain fill is sampled.
            QCOMPARE(QColor(img.pixel(4, img.height() / 2)), accentColor);
            // Smoothed glyph edges blend into the accent colour, so one pixel of pure white is
            // looked for anywhere in the picture instead of at a fixed place.
            bool white = false;
            for (int x = 0; x < img.width() && !white; ++x)
                for (int y = 0; y < img.height() && !white; ++y) white = QColor(img.pixel(x, y)) == QColor(Qt::white);
            QVERIFY(white);
        }
        // The theme belongs to the application, not to the host widget, and the loop ends on dark.
        // Without this line the tests that follow would start in the dark theme.
        applyTheme(*qApp, QuorvaneTheme{ThemeVariant::Light});
    }

    // Clearing does not leave the log empty: the old lines go and one line saying so takes their
    // place, in the stored list and in both views.
    void logsStartLineAndClearing()
    {
        Sandbox box;
        Shell s;
        QCOMPARE(s.ui->logLines, QStringList{QStringLiteral("[系统] Quorvane 环境助手已启动")});
        QCOMPARE(s.ui->logWidget->toPlainText(), QStringLiteral("[系统] Quorvane 环境助手已启动\n"));
        s.ui->appendLog(QStringLiteral("[操作] x"));
        QPushButton* clear = s.button(5, QStringLiteral("清除日志"));
        QVERIFY(clear);
        clear->click();
        QCOMPARE(s.ui->logLines, QStringList{QStringLiteral("[系统] 日志已清除")});
        QCOMPARE(s.ui->logWidget->toPlainText(), QStringLiteral("[系统] 日志已清除\n"));
        QCOMPARE(s.ui->dashboardLog->toPlainText(), s.ui->logWidget->toPlainText());
    }

    void logScrollsToEndOnlyWhenTaller()
    {
        Sandbox box;
        Shell s;
        s.ui->switchPage(Page::Logs);
        QScrollBar* bar = s.ui->logWidget->verticalScrollBar();
        // The single start line fits into the view, so there is nothing to scroll and the bar
        // stays at the top.
        QCOMPARE(bar->value(), 0);
        for (int i = 0; i < 200; ++i) s.ui->appendLog(QStringLiteral("[操作] 行 %1").arg(i));
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0); // the user scrolls up; the next line jumps back to the end
        s.ui->appendLog(QStringLiteral("[操作] 最后"));
        QCOMPARE(bar->value(), bar->maximum());
        QString joined;
        for (const QString& l : s.ui->logLines) joined += l + QLatin1Char('\n');
        QCOMPARE(s.ui->logWidget->toPlainText(), joined);
        // The Dashboard's copy of the log has to keep up as well, though its page is not the one
        // on display here.
        QCOMPARE(s.ui->dashboardLog->toPlainText(), joined);
    }

    void toastPlaceSizeAndLifetime()
    {
        Sandbox box;
        Shell s;
        s.ui->showToast(QStringLiteral("安装完成"));
        // The pause sets the two toasts one second apart, so their lifetimes overlap and can be
        // told apart below.
        QTest::qWait(1000);
        s.ui->showToast(QStringLiteral("这是一条比一百六十个单位宽得多的提示消息文本"));
        const QList<Toast*> toasts = s.window->findChildren<Toast*>();
        QCOMPARE(toasts.size(), 2);
        const int w = s.window->width(), h = s.window->height();
        for (Toast* t : toasts) {
            QCOMPARE(t->backgroundRect().size(), QSize(160, 36));
            // The box is centred on the window: at a width of 1440 it starts at 720 - 80 = 640. At
            // a height of 820 its top is at 740 and its 36 pixels end at 776. One pixel of slack
            // in x allows for rounding.
            QVERIFY(qAbs(t->backgroundRect().x() - (w / 2 - 80)) <= 1);
            QCOMPARE(t->backgroundRect().y(), h - 80);
        }
        QVERIFY(toasts[1]->width() > 160); // long text is not wrapped; it reaches past the box
        // A toast may be deleted while the test waits. QPointer turns null then, where a plain
        // pointer would dangle.
        QPointer<Toast> first = toasts[0], second = toasts[1];
        // The first goes 2 s after its call, the second 1 s later.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull() || !first->isVisible(), 1500);
        QVERIFY(!second.isNull() && second->isVisible());
        // The count of children must fall to zero, so a toast that was merely hidden and left in
        // the window would fail.
        QTRY_COMPARE_WITH_TIMEOUT(s.window->findChildren<Toast*>().size(), 0, 2000);
    }

    // Both questions guard something that cannot be undone (the full removal, a provider): a
    // reflexive Enter or Esc must answer 否.
    void confirmationDefaultsToNo_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void confirmationDefaultsToNo()
    {
        QFETCH(int, key);
        // With no handler set, the question is put in a real message box, which the key presses
        // below need.
        setConfirmHandler({});
        QWidget parent;
        parent.show();
        QString defaultText;
        // confirmDialog does not return until it is answered, so the key must be arranged
        // beforehand. The timer fires inside the dialog's own event loop, once the box exists as a
        // child of the parent.
        QTimer::singleShot(0, &parent, [&] {
            auto* box = parent.findChild<QMessageBox*>();
            if (!box) return;
            if (box->defaultButton()) defaultText = box->defaultButton()->text();
            QTest::keyClick(box, static_cast<Qt::Key>(key));
        });
        // The fallback answers yes, so a key that had no effect ends in a failed check. With the
        // parent as context the timer dies with it and cannot fire in a later test, when the
        // captured locals are gone.
        QTimer::singleShot(5000, &parent, [&] { // never leave the test hanging in the dialog
            if (auto* box = parent.findChild<QMessageBox*>()) box->done(QMessageBox::Yes);
        });
        QVERIFY(!confirmDialog(&parent, QStringLiteral("确认卸载"), QStringLiteral("确定要彻底卸载吗？")));
        // Checked apart from the answer, because Escape goes to the box's escape button and would
        // give a no whatever button is the default.
        QCOMPARE(defaultText, QStringLiteral("否"));
    }
};

// Q_OBJECT is used in a source file rather than a header, so the moc output has to be included
// after the class for its slots to be found and linked.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
