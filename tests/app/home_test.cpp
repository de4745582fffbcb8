// The home page and the one-click installer run, with fake `powershell` programs.
#include "pages/home/home_log_view.h"
#include "fake_registry.h"
#include "testsupport.h"
#include "widgets/toast.h"

#include "core/install/installer.h"

#include <QCryptographicHash>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>

#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace qv;
using namespace qv::test;

namespace {

// These are the run's own lines, compared whole with homeLogLines. kPrepare takes the script
// address once, before any test runs, so a test that changes the address through HostedInstaller
// has to build its own first line.
const QString kPrepare = QStringLiteral("[首页] 准备执行脚本: ") + qs(homeInstallScriptURL());
const QString kStarted = QStringLiteral("[首页] powershell 已启动，正在下载并执行脚本...");
const QString kEnded = QStringLiteral("[首页] 脚本已结束");
const QString kCancelled = QStringLiteral("[首页] 安装已取消");

// A fake Windows PowerShell: the body runs for the installer command only; the detection's
// PowerShell fallbacks fail at once. What an installer that ends well leaves behind, a working
// quorvane, is there from the start.
void fakeInstaller(const Sandbox& sb, const QString& body)
{
    // The installer command is told from the others by its second argument alone; with anything
    // else there the fake exits with 1 before `body` is reached.
    sb.fake(QStringLiteral("powershell"),
            QStringLiteral("case \"$2\" in -ExecutionPolicy) ;; *) exit 1 ;; esac\n") + body);
    // 2.5.0 is the version the tests expect detection to read after a run. A body may delete this
    // program to act as an install that left nothing working.
    sb.fake(QStringLiteral("quorvane"), QStringLiteral("echo 'Quorvane 2.5.0 (abc1234)'"));
}

// The hosted installer's stand-in: `script` served from loopback, under the address and digest
// the install command uses for the life of this object.
class HostedInstaller {
public:
    // The digest is taken over the same bytes that are served, so the command's check passes. The
    // server is a member, so it keeps answering for as long as the address points at it.
    HostedInstaller(const QByteArray& script, const QString& name) : server_(FakeRegistry::Mode::Answer)
    {
        server_.setBody(script);
        url_ = server_.url().toString() + name;
        setHomeInstallScriptForTest(ss(url_), QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex().toStdString());
    }
    // A destructor's body runs before the members are destroyed, so the install command is turned
    // away from this address while server_ still exists.
    ~HostedInstaller() { setHomeInstallScriptForTest({}, {}); }
    QString url() const { return url_; }

private:
    FakeRegistry server_;
    QString url_;
};

QStringList toasts(const Shell& shell)
{
    return shell.toastsShown();
}

// Builds the text the output view should hold for these lines: a newline follows each one, the
// last included. {"a", ""} gives "a\n\n", and an empty list gives an empty text.
QString joined(const QStringList& lines)
{
    QString text;
    for (const QString& l : lines) text += l + QLatin1Char('\n');
    return text;
}

// Alive and not a zombie.
bool processAlive(qint64 pid)
{
    // A process that is gone has no /proc entry, so a failed open means it is not alive.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    // The program's name stands in parentheses and may itself hold spaces or ')', so the last ')'
    // is the one that closes it. The state letter is two characters on: in "123 (sleep) S" the ')'
    // is at 10 and the state at 12.
    const int close = s.lastIndexOf(')');
    // A killed process keeps its /proc entry as a zombie until its parent collects it, so an
    // existing file alone does not prove it is alive. The bounds keep a short or malformed entry
    // from being read past its end.
    return close > 0 && close + 2 < s.size() && s[close + 2] != 'Z';
}

// Gives 0 when the file cannot be opened or holds no number, a value that killPid ignores.
qint64 readPid(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return f.readAll().trimmed().toLongLong();
}

// Zero and negative numbers must not reach kill(): they address whole process groups, and 0 is the
// group of the test program itself.
void killPid(qint64 pid)
{
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Lets the shell finish its start-up hand-over and shows the content view.
void ready(Shell& shell, EnvStatus env = {})
{
    // Both fields are set before the rebuild because the page is built from them: envReady selects
    // the content view instead of the loading view, and envStatus fills the status row. Without an
    // argument the status is a default EnvStatus.
    shell.ui->envStatus = env;
    shell.ui->envReady = true;
    shell.ui->rebuild(Page::Home);
}

// isHidden() looks at the widget's own state, unlike isVisible(), which is also false when a
// parent is not on display. A missing widget counts as not shown.
bool shown(QWidget* w) { return w && !w->isHidden(); }

// Where a widget is, in window coordinates.
QRect place(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// A missing notice and a missing label both give an empty string, so a test can check that there
// is no notice by comparing with QString().
QString noticeLine(const Shell& shell, Page page, const char* label)
{
    auto* notice = shell.find<QFrame>(page, QStringLiteral("failureNotice"));
    auto* l = notice ? notice->findChild<QLabel*>(QLatin1String(label)) : nullptr;
    return l ? l->text() : QString();
}

// A run's program is started beside the event loop: turns the loop until the start has been
// handed back, and no longer, so that later steps of the run stay queued.
void waitStarted(Shell& shell)
{
    // The 20 s limit turns a start that never reports back into a failed check instead of a hang.
    // The QVERIFY at the end returns from this helper only: the test is marked as failed, but its
    // caller goes on.
    QElapsedTimer clock;
    clock.start();
    while (shell.ui->homeStarting && clock.elapsed() < 20000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    QVERIFY(!shell.ui->homeStarting);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the test of the same name. The tests make their own Sandbox before their
// Shell, so the fake programs are in place before the shell exists and, since locals are destroyed
// in reverse, are still there when it goes.
class HomeTest : public QObject {
    Q_OBJECT

private slots:
    void loadingViewBeforeDetection();
    void statusRowColours();
    void buttonsFollowTheRunState();
    void keepOnTopSwitchFloatsAndToggles();
    void scrollRuleContract();
    void burstOfLinesScrollsOnce();
    void outputViewSurvivesRebuildsAndThemeChanges();
    void typedTextIsReplacedAtTheNextRewrite();

    void successfulRunStreamsBothStreams();
    void failedRunsReportTheirStatus_data();
    void failedRunsReportTheirStatus();
    void outputWrittenJustBeforeExitIsShown();
    void overlongLineEndsThatStreamOnly();
    void startFailures();
    void secondStartWhileRunningDoesNothing();
    void stopEndsTheWholeTree();
    void stopJustAfterTheProcessEnded();
    void grandchildHoldingThePipesDoesNotHoldTheRun();
    void newRunBeforeTheStoppedRunsReport();
    void keepOnTopBookkeeping_data();
    void keepOnTopBookkeeping();
    void realPowerShellRunsTheInstallerEndToEnd();
    void failedInstallIsExplained();
    void failureNoticeStaysWhileTrue_data();
    void failureNoticeStaysWhileTrue();
};

void HomeTest::loadingViewBeforeDetection()
{
    Sandbox sb;
    Shell shell;
    // ready() is not called here, which is what leaves the page at its loading view. Index 0 is
    // the home page and index 1 the dashboard throughout these tests.
    QWidget* page = shell.page(0);
    QVERIFY(page->findChild<QWidget*>(QStringLiteral("homeLoading")));
    QVERIFY(!page->findChild<QWidget*>(QStringLiteral("homeContent")));
    auto* spinner = page->findChild<Spinner*>(QStringLiteral("homeLoadingSpinner"));
    QVERIFY(spinner);
    QCOMPARE(spinner->size(), QSize(48, 48));
    QVERIFY(spinner->isAnimated());
    auto* btn = shell.find<QPushButton>(0, QStringLiteral("keepOnTopBtn"));
    QVERIFY(btn);
    QCOMPARE(btn->text(), QStringLiteral("窗口置顶：关"));
    QCOMPARE(importanceOf(btn), Importance::Low);
    QVERIFY(!shell.ui->homeLogWidget); // made with the first content view

    for (bool dark : {false, true}) {
        // The flag is set directly, so nothing is redrawn until the rebuild makes new widgets with
        // the colours of that theme.
        shell.ui->isDark = dark;
        shell.ui->rebuild(Page::Home);
        QLabel* wait = nullptr;
        // The label is looked up by its text, and on a page fetched again in each pass, because a
        // rebuild puts a new page in place of the old one.
        for (QLabel* l : shell.page(0)->findChildren<QLabel*>())
            if (l->text() == QStringLiteral("正在检测环境，请稍候...")) wait = l;
        QVERIFY(wait);
        QCOMPARE(wait->property("fixedColor").value<QColor>(), dark ? textPrimary : textPrimaryLight);
        QVERIFY(wait->font().bold());
        QCOMPARE(wait->font().pixelSize(), 16);
    }
}

void HomeTest::statusRowColours()
{
    Sandbox sb;
    Shell shell;
    struct Case {
        bool installed;
        QString text;
        QColor color;
    };
    // The version is stored without a prefix and shown with one: "2.5.0" becomes "v2.5.0". With
    // installed false the row shows the not-installed text in the danger colour.
    const Case cases[] = {{true, QStringLiteral("v2.5.0"), mildGreenColor}, {false, QStringLiteral("未安装"), dangerColor}};
    for (const Case& c : cases) {
        EnvStatus env;
        env.QuorvaneInstalled = c.installed;
        env.QuorvaneVersion = c.installed ? "2.5.0" : "";
        ready(shell, env);
        // The labels are fetched again for each case because ready() rebuilds the page. Only the
        // status text changes its colour with the case; the name in front of it keeps the same
        // one.
        auto* name = shell.find<QLabel>(0, QStringLiteral("statusName"));
        auto* text = shell.find<QLabel>(0, QStringLiteral("statusText"));
        QVERIFY(name && text);
        QCOMPARE(name->text(), QStringLiteral("Quorvane："));
        QCOMPARE(name->property("fixedColor").value<QColor>(), QColor(102, 102, 119, 255));
        QCOMPARE(text->text(), c.text);
        QCOMPARE(text->property("fixedColor").value<QColor>(), c.color);
        QVERIFY(text->font().bold());
        QCOMPARE(text->font().pixelSize(), 14);
    }
    auto* title = shell.find<QLabel>(0, QStringLiteral("homeTitle"));
    QCOMPARE(title->text(), QStringLiteral("Quorvane 一键安装"));
    QCOMPARE(title->property("fixedColor").value<QColor>(), accentColor);
}

void HomeTest::buttonsFollowTheRunState()
{
    Sandbox sb;
    Shell shell;
    ready(shell);
    // The last pass goes back to idle, so the way out of the running state is checked as well as
    // the way in.
    for (bool installing : {false, true, false}) {
        shell.ui->homeInstalling = installing;
        shell.ui->rebuild(Page::Home);
        auto* install = shell.find<QPushButton>(0, QStringLiteral("installBtn"));
        auto* stop = shell.find<QPushButton>(0, QStringLiteral("stopBtn"));
        auto* box = shell.find<QWidget>(0, QStringLiteral("loadingBox"));
        auto* spinner = shell.find<Spinner>(0, QStringLiteral("installSpinner"));
        // Both buttons and the loading box exist in either state and are only hidden or shown, so
        // a lookup by name must succeed whatever the run is doing.
        QVERIFY(install && stop && box && spinner);
        QCOMPARE(install->text(), QStringLiteral("安装 Windows 版"));
        QCOMPARE(importanceOf(install), Importance::High);
        QCOMPARE(stop->text(), QStringLiteral("停止"));
        QCOMPARE(importanceOf(stop), Importance::Danger);
        QCOMPARE(shown(install), !installing);
        QCOMPARE(shown(stop), installing);
        QCOMPARE(shown(box), installing);
        QCOMPARE(spinner->isAnimated(), installing);
        QCOMPARE(spinner->size(), QSize(28, 28));
    }
}

void HomeTest::keepOnTopSwitchFloatsAndToggles()
{
    Sandbox sb;
    Shell shell;
    ready(shell);
    // Positions mean nothing until the layout has run, which needs the event loop to turn.
    QTest::qWait(50);
    auto* btn = shell.find<QPushButton>(0, QStringLiteral("keepOnTopBtn"));
    QWidget* page = shell.page(0);
    // Top-right corner, above the body.
    const QRect r(btn->mapTo(page, QPoint(0, 0)), btn->size());
    QVERIFY2(r.top() < 30, qPrintable(QString::number(r.top())));
    // QRect::right() is left + width - 1, so a button that touches the edge of a page 900 wide has
    // right() 899 and a distance of 1.
    QVERIFY2(page->width() - r.right() < 30, qPrintable(QString::number(page->width() - r.right())));
    // childAt() returns the topmost child at that point, so this fails if the page's body lies
    // over the button, even when the button's position is right.
    QCOMPARE(page->childAt(r.center()), static_cast<QWidget*>(btn));

    // The switch is updated in place: the same button pointer is used for all three clicks, and
    // its text and importance are read from it afterwards.
    QTest::mouseClick(btn, Qt::LeftButton);
    QVERIFY(shell.ui->homeKeepOnTop);
    QCOMPARE(btn->text(), QStringLiteral("窗口置顶：开"));
    QCOMPARE(importanceOf(btn), Importance::High);
    QVERIFY(shell.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!shell.ui->homeKeepOnTopChanged); // idle: no bookkeeping

    QTest::mouseClick(btn, Qt::LeftButton);
    QCOMPARE(btn->text(), QStringLiteral("窗口置顶：关"));
    QCOMPARE(importanceOf(btn), Importance::Low);
    QVERIFY(!shell.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!shell.ui->homeKeepOnTopChanged);

    // The flag stands in for a run, with no process behind it. A click during a run must be
    // recorded in homeKeepOnTopChanged, because the end of the run depends on whether the user
    // touched the switch.
    shell.ui->homeInstalling = true;
    QTest::mouseClick(btn, Qt::LeftButton);
    QVERIFY(shell.ui->homeKeepOnTopChanged);
    shell.ui->homeInstalling = false;

    // A new build reads the switch.
    shell.ui->rebuild(Page::Home);
    // The third click had turned the switch on again, so a newly built button has to start with
    // the "on" text.
    QCOMPARE(shell.find<QPushButton>(0, QStringLiteral("keepOnTopBtn"))->text(), QStringLiteral("窗口置顶：开"));
}

void HomeTest::scrollRuleContract()
{
    struct Case {
        int lines, view, content, offset;
    };
    // The rows follow content = 20 x max(lines, 1) + 8 and offset = max(0, content - view). For
    // 100 lines in a view of 200 that is 2008 and 1808; for 9 lines, 188 fits and the offset is 0;
    // for 10 lines, 208 is 8 too tall.
    const Case cases[] = {
        {0, 200, 28, 0},        // no lines counts as one
        {1, 200, 28, 0},
        {100, 200, 2008, 1808}, // taller than the view: its end
        {9, 200, 188, 0},
        {10, 200, 208, 8},
        {1, 20, 28, 8},
    };
    for (const Case& c : cases) {
        const LogScrollTarget t = logScrollTarget(c.lines, c.view);
        QCOMPARE(t.contentHeight, c.content);
        QCOMPARE(t.offset, c.offset);
    }

    // Applied to the real view: no lines stays at the top, many lines show the end.
    Sandbox sb;
    Shell shell;
    ready(shell);
    QPlainTextEdit* view = shell.ui->homeLogWidget;
    QVERIFY(view);
    QCOMPARE(view->toPlainText(), QString());
    // No turn of the event loop stands between the page's build and this call in the test, and the
    // two together are expected to give one scroll step. The cast in the next check reaches the
    // counters that HomeLogView adds to the plain text view.
    shell.ui->rebuildHomeLog();
    QTRY_COMPARE(static_cast<HomeLogView*>(view)->scrollSteps, 1);
    QCOMPARE(view->verticalScrollBar()->value(), 0);

    // All hundred lines are added without a turn of the event loop, so they count as one further
    // step.
    for (int i = 0; i < 100; ++i) shell.ui->appendHomeLog(QStringLiteral("line %1").arg(i));
    QTRY_COMPARE(static_cast<HomeLogView*>(view)->scrollSteps, 2);
    QScrollBar* bar = view->verticalScrollBar();
    // Without this check the next one would prove nothing: a view too short to scroll has both its
    // value and its maximum at 0.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // At the starting size the view has at least 800 x 200; only a small window makes it narrower.
    const QSize shown = shell.ui->homeLogScroll->size();
    QCOMPARE(shell.ui->homeLogScroll->minimumHeight(), 200);
    QVERIFY2(shown.width() >= 800 && shown.height() >= 200, qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
}

void HomeTest::burstOfLinesScrollsOnce()
{
    Sandbox sb;
    Shell shell;
    ready(shell);
    auto* view = static_cast<HomeLogView*>(shell.ui->homeLogWidget);
    QTRY_COMPARE(view->scrollSteps, 1); // the build's own rewrite
    // Gives any step still waiting the time to run before the count is taken, so that it cannot be
    // mistaken for the burst's own.
    QTest::qWait(60);
    const int before = view->scrollSteps;
    QStringList want;
    for (int i = 0; i < 50; ++i) {
        const QString line = QStringLiteral("burst %1").arg(i);
        want << line;
        shell.ui->appendHomeLog(line);
        // Every append shows at once.
        QCOMPARE(view->toPlainText(), joined(want));
    }
    // The loop above never returns to the event loop, so no scroll step can have run yet: the text
    // is updated at once and the scrolling is put off.
    QCOMPARE(view->scrollSteps, before);
    // The wait is long enough for a second step to show up too, so the next check proves exactly
    // one for the 50 lines.
    QTest::qWait(150);
    QCOMPARE(view->scrollSteps, before + 1);
    QCOMPARE(view->rewrites, 0); // extended, never rewritten
}

void HomeTest::outputViewSurvivesRebuildsAndThemeChanges()
{
    Sandbox sb;
    Shell shell;
    ready(shell);
    // The pointers are kept to prove that the same two widgets are carried into the new page, not
    // replaced by copies with the same text.
    QPlainTextEdit* view = shell.ui->homeLogWidget;
    QWidget* scroll = shell.ui->homeLogScroll;
    shell.ui->appendHomeLog(QStringLiteral("一"));
    shell.ui->appendHomeLog(QStringLiteral("two"));
    const QString text = view->toPlainText();
    QCOMPARE(text, QStringLiteral("一\ntwo\n"));

    shell.ui->homeInstalling = true;
    shell.ui->rebuild(Page::Home);
    QTest::qWait(10); // the old page is deleted here
    shell.ui->toggleTheme(); // home on display: rebuilt
    QTest::qWait(10);
    // The pointers being equal is not enough: the view must also be inside the page now on
    // display, or its text would be kept but not seen.
    QCOMPARE(shell.ui->homeLogWidget, view);
    QCOMPARE(shell.ui->homeLogScroll, scroll);
    QVERIFY(shell.page(0)->isAncestorOf(view));
    QCOMPARE(view->toPlainText(), text);
    QVERIFY(shown(shell.find<QPushButton>(0, QStringLiteral("stopBtn"))));
    QVERIFY(!shown(shell.find<QPushButton>(0, QStringLiteral("installBtn"))));
    // A second toggle restores the theme the test began with, and the flag is cleared because no
    // process stands behind it.
    shell.ui->toggleTheme();
    shell.ui->homeInstalling = false;
}

void HomeTest::typedTextIsReplacedAtTheNextRewrite()
{
    Sandbox sb;
    Shell shell;
    ready(shell);
    auto* view = static_cast<HomeLogView*>(shell.ui->homeLogWidget);
    shell.ui->appendHomeLog(QStringLiteral("a"));
    view->setFocus();
    // The typed characters make the view differ from homeLogLines, which is not changed by typing.
    // The next append cannot simply extend such a text, so it must write the view again from the
    // lines.
    QTest::keyClicks(view, QStringLiteral("typed"));
    QVERIFY(view->toPlainText().contains(QStringLiteral("typed")));
    shell.ui->appendHomeLog(QStringLiteral("b"));
    QCOMPARE(view->toPlainText(), QStringLiteral("a\nb\n"));
    QCOMPARE(view->rewrites, 1);
    // After a rewrite the cursor is back at the end and the view matches the lines again, so the
    // next append extends it and the count of rewrites stays at 1.
    QVERIFY(view->textCursor().atEnd());
    shell.ui->appendHomeLog(QStringLiteral("c"));
    QCOMPARE(view->toPlainText(), QStringLiteral("a\nb\nc\n"));
    QCOMPARE(view->rewrites, 1);
}

void HomeTest::successfulRunStreamsBothStreams()
{
    Sandbox sb;
    // The pauses fix the order across the two pipes, which is otherwise not defined. The lines
    // cover a CRLF ending, an empty line on each stream, text outside ASCII and a last line
    // without a newline; all of them must be shown.
    fakeInstaller(sb, QStringLiteral("echo out1\n"
                                     "sleep 0.1; echo err1 >&2\n"
                                     "sleep 0.1; printf 'crlf\\r\\n'\n"
                                     "sleep 0.1; echo\n"
                                     "sleep 0.1; echo >&2\n"
                                     "sleep 0.1; echo '中文输出'\n"
                                     "sleep 0.1; printf 'tail'\n"
                                     "exit 0"));
    Shell shell;
    ready(shell);
    QWidget* dashboard = shell.page(1);
    // A QPointer becomes null when its page is deleted, so the comparison below never uses a
    // dangling pointer. It shows that starting a run rebuilds the home page.
    QPointer<QWidget> homeBefore = shell.page(0);

    QTest::mouseClick(shell.find<QPushButton>(0, QStringLiteral("installBtn")), Qt::LeftButton);
    waitStarted(shell);
    QVERIFY(shell.ui->homeInstalling);
    QVERIFY(shell.page(0) != homeBefore.data());
    QVERIFY(shown(shell.find<QPushButton>(0, QStringLiteral("stopBtn"))));
    // A run puts the window on top by itself; the switch was off before the click.
    QVERIFY(shell.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(shell.ui->logLines.contains(QStringLiteral("[首页] 用户触发一键安装")));
    QVERIFY(shell.ui->logLines.contains(QStringLiteral("[首页] 脚本已在后台运行，输出已显示在首页")));

    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 10000);
    // CRLF loses both its characters, an empty line stays as an empty entry, and an empty line on
    // standard error keeps its mark with nothing after it.
    const QStringList want = {kPrepare,
                              kStarted,
                              QStringLiteral("out1"),
                              QStringLiteral("[stderr] err1"),
                              QStringLiteral("crlf"),
                              QString(),
                              QStringLiteral("[stderr] "),
                              QStringLiteral("中文输出"),
                              QStringLiteral("tail"),
                              kEnded};
    QCOMPARE(shell.ui->homeLogLines, want);
    QCOMPARE(shell.ui->homeLogWidget->toPlainText(), joined(want));
    QVERIFY(toasts(shell).contains(QStringLiteral("安装完成")));
    QVERIFY(shell.window->isMinimized());
    QVERIFY(!shell.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Fresh detection on both pages.
    QCOMPARE(shell.ui->envStatus.QuorvaneVersion, std::string("2.5.0"));
    QVERIFY(shell.page(1) != dashboard);
    QCOMPARE(shell.find<QLabel>(0, QStringLiteral("statusText"))->text(), QStringLiteral("v2.5.0"));
    QVERIFY(shown(shell.find<QPushButton>(0, QStringLiteral("installBtn"))));
    // The command object is let go when the run ends, so nothing is left that a later stop could
    // act on.
    QVERIFY(!shell.ui->homeInstallCmd);
}

void HomeTest::failedRunsReportTheirStatus_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("failure"); // the line that ends the run
    QTest::addColumn<QString>("cause");   // the start of the "[原因]" line after it; empty: none
    const QString status = QStringLiteral("[错误] 脚本退出码非 0: ");
    QTest::newRow("exit 3") << QStringLiteral("echo working; sleep 0.1; exit 3") << status + QStringLiteral("exit status 3")
                            << QString();
    // `$$` is the fake's own shell, so the program dies from a signal and has no exit status; the
    // line names the signal instead.
    QTest::newRow("killed") << QStringLiteral("echo working; sleep 0.1; kill -9 $$") << status + QStringLiteral("signal: killed")
                            << QString();
    // What the real command does when the digest differs.
    QTest::newRow("digest differs")
        << QStringLiteral("echo '安装脚本校验失败: SHA-256 为 AB，应为 CD' >&2; sleep 0.1; exit 1") << status + QStringLiteral("exit status 1")
        << QStringLiteral("[原因] 下载的安装脚本与本程序记录的校验值不一致");
    // npm on a full disk: its files are empty, and it says "added" and exits with 0 all the same.
    QTest::newRow("files not written, status 0")
        << QStringLiteral("echo 'npm warn tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write' >&2; echo; "
                          "echo 'added 1 package in 394ms'; exit 0")
        << QStringLiteral("[错误] npm 没能写入 Quorvane 的全部文件，安装不完整") << QStringLiteral("[原因] 磁盘空间不足");
    // The installer said nothing wrong, but no working Quorvane is there afterwards.
    QTest::newRow("ended well, no version after it")
        << QStringLiteral("rm -f \"$(dirname \"$0\")/quorvane\"; echo done; exit 0")
        << QStringLiteral("[错误] 脚本已结束，但检测不到可用的 Quorvane（读不到它的版本号）")
        << QStringLiteral("[原因] Quorvane 的文件不完整或无法运行");
}

void HomeTest::failedRunsReportTheirStatus()
{
    QFETCH(QString, body);
    QFETCH(QString, failure);
    QFETCH(QString, cause);
    Sandbox sb;
    fakeInstaller(sb, body);
    Shell shell;
    ready(shell);
    QWidget* dashboard = shell.page(1);
    shell.ui->startHomeInstall();
    waitStarted(shell);
    QVERIFY(shell.ui->homeInstalling);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 10000);
    const QStringList& lines = shell.ui->homeLogLines;
    // indexOf() gives -1 for a missing line, and position 0 belongs to the line that announces the
    // script, so a real match is above 0.
    const qsizetype at = lines.indexOf(failure);
    QVERIFY2(at > 0, qPrintable(lines.join(QLatin1Char('\n'))));
    if (cause.isEmpty()) {
        // With no known cause the failure line has to be the last one, and neither a notice nor a
        // remedy button may appear.
        QCOMPARE(at, lines.size() - 1); // nothing is guessed
        QVERIFY(!shell.find<QPushButton>(0, QStringLiteral("remedyBtn")));
        QVERIFY(!shell.find<QFrame>(0, QStringLiteral("failureNotice")));
    } else {
        // Exactly two lines follow the failure, the cause and the advice: with the failure at 4
        // there are 7 lines in all.
        QCOMPARE(lines.size(), at + 3);
        QVERIFY2(lines[at + 1].startsWith(cause), qPrintable(lines[at + 1]));
        QVERIFY(lines[at + 2].startsWith(QStringLiteral("[建议] ")));
        // The same words as the notice, without their marks.
        QCOMPARE(QStringLiteral("[原因] ") + noticeLine(shell, Page::Home, "noticeHeading"), lines[at + 1]);
        QCOMPARE(QStringLiteral("[建议] ") + noticeLine(shell, Page::Home, "noticeText"), lines[at + 2]);
    }
    // An install's failure is the home page's alone.
    QVERIFY(!shell.find<QFrame>(Page::Dashboard, QStringLiteral("failureNotice")));
    // Only a script that ended with 0 is reported as ended, before the detection found it wanting.
    QCOMPARE(lines.contains(kEnded), failure.startsWith(QStringLiteral("[错误] 脚本已结束")));
    QVERIFY(toasts(shell).contains(QStringLiteral("安装失败")));
    QVERIFY(!toasts(shell).contains(QStringLiteral("安装完成")));
    QVERIFY(!shell.window->isMinimized());
    // Without the "ended" line no detection follows, so the dashboard must be the very same page
    // as before the run.
    if (!lines.contains(kEnded)) QCOMPARE(shell.page(1), dashboard);
    QVERIFY(!shell.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(shown(shell.find<QPushButton>(0, QStringLiteral("installBtn"))));
}

void HomeTest::outputWrittenJustBeforeExitIsShown()
{
    Sandbox sb;
    // Far more than a pipe holds, the last of it still unread when the process is gone.
    fakeInstaller(sb, QStringLiteral("yes line | head -n 200000; seq 1 100 | sed 's/^/err /' >&2; yes tail | head -n 200000; exit 0"));
    Shell shell;
    ready(shell);
    shell.ui->startHomeInstall();
    waitStarted(shell);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 20000);
    const QStringList& lines = shell.ui->homeLogLines;
    // The sum is 2 opening lines, twice 200000 lines on standard output, 100 on standard error and
    // the end line. A single line lost at the exit makes it wrong.
    QCOMPARE(lines.size(), 2 + 400000 + 100 + 1);
    QCOMPARE(lines.last(), kEnded);
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("tail"));
    // Only the presence of this line is checked, since its place among the lines of the other
    // stream is not fixed.
    QVERIFY(lines.contains(QStringLiteral("[stderr] err 100")));
    QCOMPARE(shell.ui->homeLogWidget->toPlainText(), joined(lines));
}

void HomeTest::overlongLineEndsThatStreamOnly()
{
    Sandbox sb;
    // After the overlong line the script writes far more than a pipe holds: the run must still
    // end instead of the script blocking on a pipe nobody reads.
    fakeInstaller(sb, QStringLiteral("echo before\n"
                                     "head -c 1048577 /dev/zero | tr '\\0' x; echo\n"
                                     "echo never\n"
                                     "head -c 1000000 /dev/zero | tr '\\0' y; echo\n"
                                     "sleep 0.1; echo still-on-stderr >&2\n"
                                     "sleep 0.1; exit 0"));
    Shell shell;
    ready(shell);
    shell.ui->startHomeInstall();
    waitStarted(shell);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 15000);
    // The line of 1048577 bytes, one more than 1 MiB, is replaced by the error. "never" and the
    // y's after it are read but not shown, while standard error goes on and the run still ends as
    // a success.
    const QStringList want = {kPrepare,
                              kStarted,
                              QStringLiteral("before"),
                              QStringLiteral("[错误] 读取脚本输出失败: ") + qs(lineTooLongText(kLineMax)),
                              QStringLiteral("[stderr] still-on-stderr"),
                              kEnded};
    QCOMPARE(shell.ui->homeLogLines, want);
}

void HomeTest::startFailures()
{
    Sandbox sb;
    // With the fake gone there is no `powershell` for the first case to find. The other two cases
    // fail earlier, while the pipes are being made.
    QFile::remove(QDir(sb.bin()).filePath(QStringLiteral("powershell")));
    Shell shell;
    ready(shell);

    struct Case {
        const char* name;
        int freeDescriptors; // -1: no limit
        QString viewPrefix;
        QString errorPart;
    };
    const Case cases[] = {
        {"not found", -1, QStringLiteral("[错误] 启动 powershell 失败: "),
         QStringLiteral("exec: \"powershell\": executable file not found in $PATH")},
        // Room for no pipe at all, then for the standard-output pipe only.
        {"stdout pipe", 0, QStringLiteral("[错误] 无法获取 stdout 管道: "), QString()},
        {"stderr pipe", 4, QStringLiteral("[错误] 无法获取 stderr 管道: "), QString()},
    };
    for (const Case& c : cases) {
        QVERIFY(!shell.ui->homeKeepOnTop);
        QWidget* home = shell.page(0);
        // The activity log grows from case to case, unlike the output, which begins anew with each
        // start. The position is kept so that only this case's entries are compared.
        const qsizetype logBefore = shell.ui->logLines.size();

        rlimit saved {};
        getrlimit(RLIMIT_NOFILE, &saved);
        if (c.freeDescriptors >= 0) {
            // Lower the limit so that exactly that many descriptor numbers are free below it.
            int free = 0;
            rlim_t limit = 0;
            // Walks the descriptor numbers upwards, counting the gaps. With 0 to 2 open and
            // nothing above, 0 wanted gives a limit of 3, so no number below it is free; 4 wanted
            // counts 3 to 6 and gives 7.
            for (int fd = 0;; ++fd) {
                if (!QFile::exists(QStringLiteral("/proc/self/fd/%1").arg(fd))) {
                    if (free == c.freeDescriptors) {
                        limit = static_cast<rlim_t>(fd);
                        break;
                    }
                    ++free;
                }
            }
            // Only the soft limit is lowered. The hard limit stays as it was, which is what allows
            // an ordinary process to raise the soft one again afterwards.
            rlimit lowered = saved;
            lowered.rlim_cur = limit;
            QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
        shell.ui->startHomeInstall();
        // Restored as soon as the call returns, before the checks or the event loop need
        // descriptors. The pipes are therefore expected to be made inside startHomeInstall()
        // itself; a later step would no longer meet the lowered limit.
        setrlimit(RLIMIT_NOFILE, &saved);
        waitStarted(shell);

        QVERIFY2(!shell.ui->homeInstalling, c.name);
        // Still 2 in the later cases, because a new start clears the lines of the one before.
        QCOMPARE(shell.ui->homeLogLines.size(), 2);
        QCOMPARE(shell.ui->homeLogLines[0], kPrepare);
        const QString line = shell.ui->homeLogLines[1];
        QVERIFY2(line.startsWith(c.viewPrefix) && line.size() > c.viewPrefix.size(), qPrintable(line));
        const QString error = line.mid(c.viewPrefix.size());
        // The pipe cases leave errorPart empty, as the words of the system's error are not fixed
        // here; for them it is enough that some text follows the prefix.
        if (!c.errorPart.isEmpty()) QCOMPARE(error, c.errorPart);
        QCOMPARE(shell.ui->logLines.mid(logBefore),
                 QStringList({QStringLiteral("[首页] 用户触发一键安装"), QStringLiteral("[首页] 启动失败: ") + error}));
        QVERIFY(toasts(shell).contains(QStringLiteral("启动失败")));
        QVERIFY(!shell.ui->homeKeepOnTop);
        QVERIFY(!shell.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(shell.page(0), home); // not rebuilt
    }
}

void HomeTest::secondStartWhileRunningDoesNothing()
{
    Sandbox sb;
    // The pause keeps the run alive after "hi" has been shown, so the third start below really
    // meets a running program.
    fakeInstaller(sb, QStringLiteral("echo hi; sleep 0.5; exit 0"));
    Shell shell;
    ready(shell);
    shell.ui->startHomeInstall();
    // Also while its program is being started.
    const QStringList starting = shell.ui->homeLogLines;
    // No event has been handled since the first start, so this call meets a run whose program has
    // not been handed back yet.
    shell.ui->startHomeInstall();
    QCOMPARE(shell.ui->homeLogLines, starting);
    QTRY_VERIFY(shell.ui->homeLogLines.contains(QStringLiteral("hi")));
    const QStringList lines = shell.ui->homeLogLines;
    shell.ui->startHomeInstall();
    QCOMPARE(shell.ui->homeLogLines, lines);
    // The output lines alone could hide a second start that wrote the same text again; the
    // activity log keeps one entry for each accepted start.
    QCOMPARE(shell.ui->logLines.count(QStringLiteral("[首页] 用户触发一键安装")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 10000);
}

void HomeTest::stopEndsTheWholeTree()
{
    Sandbox sb;
    const QString pidFile = sb.path(QStringLiteral("grandchild.pid"));
    // The grandchild writes to /dev/null so that it does not hold the run's pipes, and its number
    // is saved for the check after the stop. `wait` keeps the fake itself alive until it is
    // stopped.
    fakeInstaller(sb, QStringLiteral("sleep 30 >/dev/null 2>&1 &\n"
                                     "echo $! > '%1'\n"
                                     "echo 'npm error code ECONNRESET' >&2\n"
                                     "echo running\n"
                                     "wait")
                          .arg(pidFile));
    Shell shell;
    ready(shell);
    shell.ui->startHomeInstall();
    QTRY_VERIFY_WITH_TIMEOUT(shell.ui->homeLogLines.contains(QStringLiteral("running")), 5000);
    const qint64 grandchild = readPid(pidFile);
    QVERIFY(processAlive(grandchild));

    // The click is handled inside this call. The checks up to the activity log therefore see what
    // the stop does by itself, before the process's end has been reported.
    QTest::mouseClick(shell.find<QPushButton>(0, QStringLiteral("stopBtn")), Qt::LeftButton);
    // Idle at once.
    QVERIFY(!shell.ui->homeInstalling);
    QVERIFY(shell.ui->homeInstallCancelled);
    QVERIFY(shown(shell.find<QPushButton>(0, QStringLiteral("installBtn"))));
    QVERIFY(!shown(shell.find<QPushButton>(0, QStringLiteral("stopBtn"))));
    QVERIFY(!shell.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(shell.ui->homeLogLines.mid(shell.ui->homeLogLines.size() - 2),
             QStringList({QStringLiteral("[首页] 用户请求停止..."), QStringLiteral("[首页] 进程已终止")}));
    QVERIFY(shell.ui->logLines.contains(QStringLiteral("[首页] 用户终止了安装脚本")));

    // This line comes with the end report, which needs the event loop. homeInstallCancelled is
    // kept from the stop until then, so that the report is taken as a cancelled run and not as a
    // failed one.
    QTRY_COMPARE_WITH_TIMEOUT(shell.ui->homeLogLines.last(), kCancelled, 5000);
    QVERIFY(!shell.ui->homeInstallCancelled);
    // The end of a killed process takes a moment to show in /proc, so this is polled and not
    // checked once.
    QTRY_VERIFY(!processAlive(grandchild));
    QVERIFY(!shell.window->isMinimized());
    QVERIFY(!toasts(shell).contains(QStringLiteral("安装完成")));
    // A stopped run is not explained, whatever its output held.
    QVERIFY(shell.ui->homeLogLines.filter(QStringLiteral("[原因]")).isEmpty());
    QVERIFY(!shell.find<QPushButton>(0, QStringLiteral("remedyBtn")));
    killPid(grandchild);
}

void HomeTest::stopJustAfterTheProcessEnded()
{
    Sandbox sb;
    fakeInstaller(sb, QStringLiteral("echo done; exit 0"));
    Shell shell;
    ready(shell);
    shell.ui->startHomeInstall();
    waitStarted(shell);
    // The process ends while the UI thread is busy: its end report waits in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    QVERIFY(shell.ui->homeInstalling);
    shell.ui->stopHomeInstall();
    QCOMPARE(shell.ui->homeLogLines.last(), QStringLiteral("[错误] 终止进程失败: os: process already finished"));
    QVERIFY(!shell.ui->homeInstalling);
    QTRY_COMPARE_WITH_TIMEOUT(shell.ui->homeLogLines.last(), kCancelled, 5000);
    // The process ended with 0, yet the stop came before its report was handled, so the run must
    // count as cancelled: no end line, no success toast and no minimised window.
    QVERIFY(!shell.ui->homeLogLines.contains(kEnded));
    QVERIFY(!shell.window->isMinimized());
    QTest::qWait(50);
    QVERIFY(!toasts(shell).contains(QStringLiteral("安装完成")));
}

void HomeTest::grandchildHoldingThePipesDoesNotHoldTheRun()
{
    Sandbox sb;
    const QString pidFile = sb.path(QStringLiteral("holder.pid"));
    // The grandchild keeps both pipes open for 30 s after PowerShell exits.
    fakeInstaller(sb, QStringLiteral("sleep 30 &\necho $! > '%1'\necho parent-done\nexit 0").arg(pidFile));
    Shell shell;
    ready(shell);
    QElapsedTimer clock;
    clock.start();
    shell.ui->startHomeInstall();
    waitStarted(shell);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 8000);
    QVERIFY(clock.elapsed() < 8000);
    const qint64 holder = readPid(pidFile);
    QCOMPARE(shell.ui->homeLogLines, QStringList({kPrepare, kStarted, QStringLiteral("parent-done"), kEnded}));
    // A successful run's leftovers are left alone.
    QVERIFY(processAlive(holder));
    // The run leaves this process behind, so the test has to end it to keep it from outliving the
    // sandbox.
    killPid(holder);
}

void HomeTest::newRunBeforeTheStoppedRunsReport()
{
    Sandbox sb;
    const QString counter = sb.path(QStringLiteral("runs"));
    // The file counts the runs, so one fake can behave in two ways: the first run finds no file,
    // makes n 1, prints "first" and sleeps; the second reads 1, makes n 2 and goes straight to
    // "second".
    fakeInstaller(sb, QStringLiteral("n=$(cat '%1' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '%1'\n"
                                     "if [ $n = 1 ]; then echo first; sleep 30; fi\n"
                                     "sleep 0.2; echo second; sleep 0.2; exit 0")
                          .arg(counter));
    Shell shell;
    ready(shell);
    shell.ui->startHomeInstall();
    waitStarted(shell);
    // "first" is read and queued while the UI thread is busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    shell.ui->stopHomeInstall();
    // Its "first" line and its end report are still on their way when the next run starts.
    shell.ui->startHomeInstall();
    waitStarted(shell);
    QVERIFY(shell.ui->homeInstalling);
    // The new start clears the mark left by the stop. The old run's late report must therefore be
    // recognised as belonging to another run, or it would end this one.
    QVERIFY(!shell.ui->homeInstallCancelled);

    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 10000);
    // Neither "first" nor the cancelled line is here: what the stopped run still had on its way is
    // dropped once another run has begun.
    QCOMPARE(shell.ui->homeLogLines, QStringList({kPrepare, kStarted, QStringLiteral("second"), kEnded}));
    QVERIFY(toasts(shell).contains(QStringLiteral("安装完成")));
    // Gives a report that is still late the chance to arrive, so the last line is known to stay
    // the last.
    QTest::qWait(100);
    QCOMPARE(shell.ui->homeLogLines.last(), kEnded);
}

void HomeTest::keepOnTopBookkeeping_data()
{
    QTest::addColumn<bool>("before");
    QTest::addColumn<int>("togglesDuringRun");
    QTest::addColumn<bool>("after");
    // The run turns the switch on at its start. Untouched, it returns to its earlier value at the
    // end; touched, it stays where the user left it. From off, one click goes on to off and ends
    // off; two clicks go on, off, on and end on, although it was off before the run.
    QTest::newRow("off, untouched") << false << 0 << false;
    QTest::newRow("on, untouched") << true << 0 << true;
    QTest::newRow("off, turned off during the run") << false << 1 << false;
    QTest::newRow("off, toggled twice during the run") << false << 2 << true;
    QTest::newRow("on, turned off during the run") << true << 1 << false;
}

void HomeTest::keepOnTopBookkeeping()
{
    QFETCH(bool, before);
    QFETCH(int, togglesDuringRun);
    QFETCH(bool, after);
    Sandbox sb;
    // The pause leaves time for the clicks while the run is going on, and status 3 makes it a
    // failed run, so the switch has to be settled on that path too.
    fakeInstaller(sb, QStringLiteral("echo started; sleep 0.6; exit 3"));
    Shell shell;
    ready(shell);
    // The real button is clicked so that the window's flag and the switch agree before the run
    // begins.
    if (before) QTest::mouseClick(shell.find<QPushButton>(0, QStringLiteral("keepOnTopBtn")), Qt::LeftButton);
    QCOMPARE(shell.ui->homeKeepOnTop, before);

    shell.ui->startHomeInstall();
    waitStarted(shell);
    QVERIFY(shell.ui->homeKeepOnTop);
    QVERIFY(shell.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(shell.find<QPushButton>(0, QStringLiteral("keepOnTopBtn"))->text(), QStringLiteral("窗口置顶：开"));
    // Fetched anew for each click, since the start of the run has rebuilt the page and its button.
    for (int i = 0; i < togglesDuringRun; ++i)
        QTest::mouseClick(shell.find<QPushButton>(0, QStringLiteral("keepOnTopBtn")), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 10000);
    QCOMPARE(shell.ui->homeKeepOnTop, after);
    QCOMPARE(shell.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), after);
    QCOMPARE(shell.find<QPushButton>(0, QStringLiteral("keepOnTopBtn"))->text(),
             after ? QStringLiteral("窗口置顶：开") : QStringLiteral("窗口置顶：关"));
}

// Defines main(), which creates the application object and runs the slots. It needs only the class
// declaration, so test bodies can follow it.
QTEST_MAIN(HomeTest)
// The real command, run by PowerShell 7 standing in for Windows PowerShell, fetches the script
// from a loopback server, checks its digest and runs it; the page shows what it printed.
void HomeTest::realPowerShellRunsTheInstallerEndToEnd()
{
#ifndef QV_PWSH
    // Reports the test as skipped, not as passed, when the build names no PowerShell.
    QSKIP("no PowerShell 7 configured for the tests (tools/powershell.sh)");
#else
    const QByteArray script = "Write-Output 'step one'\r\n"
                              "Write-Host '正在安装 Quorvane'\r\n"
                              "Write-Error 'a warning on standard error'\r\n"
                              "Write-Output 'step two'\r\n"
                              "exit 0\r\n";
    HostedInstaller installer(script, QStringLiteral("quorvane/quorvane-one-liner-v1.10.ps1"));
    const QString url = installer.url();

    Sandbox sb;
    // `exec` replaces the fake's shell, so PowerShell runs under the process number the
    // application started, and "$@" hands over each argument unchanged, spaces included.
    sb.fake(QStringLiteral("powershell"), QStringLiteral("exec '" QV_PWSH "' \"$@\""));
    // The version differs from the one fakeInstaller() uses and is found only by running this
    // fake.
    sb.fake(QStringLiteral("quorvane"), QStringLiteral("echo 'Quorvane 2.6.0'"));
    Shell shell;
    ready(shell);

    QTest::mouseClick(shell.find<QPushButton>(0, QStringLiteral("installBtn")), Qt::LeftButton);
    waitStarted(shell);
    QVERIFY(shell.ui->homeInstalling);
    // The toast comes with the end line; the run itself ends after the detection that follows.
    // The run ends after the detection that follows has found a working Quorvane.
    QTRY_VERIFY_WITH_TIMEOUT(shell.ui->homeLogLines.contains(kEnded), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 120000);
    QVERIFY(toasts(shell).contains(QStringLiteral("安装完成")));

    const QStringList& lines = shell.ui->homeLogLines;
    // kPrepare holds the address from before the local server was set, so the expected line is
    // built from the server's own.
    QCOMPARE(lines.value(0), QStringLiteral("[首页] 准备执行脚本: ") + url);
    QCOMPARE(lines.value(1), kStarted);
    QStringList out;
    QStringList err;
    // The lines are sorted by stream because their order across the two pipes is not fixed; within
    // one stream it is. The end line carries no "[stderr]" mark, lands among the output and is
    // removed before the comparison.
    for (const QString& l : lines.mid(2)) (l.startsWith(QStringLiteral("[stderr] ")) ? err : out) << l;
    out.removeAll(kEnded);
    QCOMPARE(out, (QStringList{QStringLiteral("step one"), QStringLiteral("正在安装 Quorvane"), QStringLiteral("step two")}));
    // PowerShell may spread one error record over several lines and add its position to it, so the
    // text is searched for in all of them joined.
    QVERIFY2(err.size() >= 1 && err.join(QLatin1Char('\n')).contains(QStringLiteral("a warning on standard error")),
             qPrintable(err.join(QLatin1Char('\n'))));
    // Detection ran again after the run.
    QCOMPARE(shell.ui->envStatus.QuorvaneVersion, std::string("2.6.0"));
#endif
}

// A failed install says why: the real install command fetches a script that runs the real npm
// against a registry that refuses every connection; the cause and the advice follow the output
// and go to the activity log, and the button beside the output opens the registry speed test.
void HomeTest::failedInstallIsExplained()
{
#if !defined(QV_PWSH) || !defined(QV_NPM_CLI)
    QSKIP("needs PowerShell 7 (tools/powershell.sh) and npm (tools/journey-parts.sh)");
#else
    FakeRegistry refusing(FakeRegistry::Mode::Refused);
    // With no retries npm gives up at the first refused connection. The last line of the script
    // passes npm's status on, as a failed native command does not by itself end a PowerShell
    // script with that status.
    const QByteArray script = "& npm install -g quorvane --registry '" + refusing.url().toString().toUtf8() +
                              "' --fetch-retries=0 --no-audit --no-fund --no-update-notifier\r\n"
                              "if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }\r\n";
    HostedInstaller installer(script, QStringLiteral("install.ps1"));

    Sandbox sb;
    sb.fake(QStringLiteral("powershell"), QStringLiteral("exec '" QV_PWSH "' \"$@\""));
    // npm's folders in the sandbox, nothing read from this machine's configuration.
    sb.fake(QStringLiteral("npm"), QStringLiteral("export npm_config_prefix='%1' npm_config_cache='%2' npm_config_globalconfig='%3'\n"
                                                  "exec '" QV_NODE "' '" QV_NPM_CLI "' \"$@\"")
                                       .arg(sb.path(QStringLiteral("prefix")), sb.path(QStringLiteral("cache")),
                                            sb.path(QStringLiteral("npmrc"))));
    Shell shell;
    ready(shell);

    QTest::mouseClick(shell.find<QPushButton>(0, QStringLiteral("installBtn")), Qt::LeftButton);
    waitStarted(shell);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling, 120000);

    const QStringList& lines = shell.ui->homeLogLines;
    const qsizetype failedAt = lines.indexOf(QStringLiteral("[错误] 脚本退出码非 0: exit status 1"));
    QVERIFY2(failedAt > 0, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(lines.mid(2, failedAt - 2).join(QLatin1Char('\n')).contains(QStringLiteral("ECONNREFUSED")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    const QStringList why = lines.mid(failedAt + 1);
    // The cause and the advice are the only lines after the failure, and the checks below require
    // the same two in the activity log and, without their marks, in the notice.
    QCOMPARE(why.size(), 2);
    QVERIFY2(why[0].startsWith(QStringLiteral("[原因] 连接 npm 源失败")), qPrintable(why[0]));
    QVERIFY2(why[1].startsWith(QStringLiteral("[建议] 测试各个 npm 源的速度")), qPrintable(why[1]));
    for (const QString& line : why) QVERIFY2(shell.ui->logLines.contains(line), qPrintable(line));
    QVERIFY(toasts(shell).contains(QStringLiteral("安装失败")));

    // Where the user looks: a notice between the install button and the output, the cause in
    // bold with the advice under it, and inside it the one button that helps.
    QWidget* window = shell.window.get();
    auto* notice = shell.find<QFrame>(Page::Home, QStringLiteral("failureNotice"));
    QVERIFY(notice && notice->isVisibleTo(window));
    auto* heading = notice->findChild<QLabel*>(QStringLiteral("noticeHeading"));
    auto* advice = notice->findChild<QLabel*>(QStringLiteral("noticeText"));
    QVERIFY(heading && advice);
    QCOMPARE(QStringLiteral("[原因] ") + heading->text(), why[0]);
    QCOMPARE(QStringLiteral("[建议] ") + advice->text(), why[1]);
    QVERIFY(heading->font().bold());
    QVERIFY(!advice->font().bold());
    // The notice has just been built, and its position and that of its labels are valid only once
    // the layout has run.
    QApplication::processEvents(); // laid out
    QVERIFY(place(advice, window).top() >= place(heading, window).bottom());
    const QRect install = place(shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn")), window);
    const QRect output = place(shell.find<QWidget>(Page::Home, QStringLiteral("homeOutput")), window);
    const QRect card = place(notice, window);
    // The widgets sit in different parents, so place() brings all three into window coordinates
    // before their edges are compared.
    QVERIFY2(install.bottom() < card.top() && card.bottom() < output.top(),
             qPrintable(QStringLiteral("button %1, notice %2-%3, output %4")
                            .arg(install.bottom()).arg(card.top()).arg(card.bottom()).arg(output.top())));
    const QList<QPushButton*> remedies = shell.page(Page::Home)->findChildren<QPushButton*>(QStringLiteral("remedyBtn"));
    QCOMPARE(remedies.size(), 1); // none beside the output any more
    QPushButton* remedy = remedies.first();
    QVERIFY(notice->isAncestorOf(remedy) && remedy->isVisibleTo(window) && remedy->isEnabled());
    QCOMPARE(remedy->text(), QStringLiteral("前往测速"));
    QVERIFY(remedy->focusPolicy() & Qt::TabFocus);
    // The output keeps its lines; the program's own texts are unchanged.
    QCOMPARE(shell.ui->homeLogLines.mid(failedAt + 1), why);

    // Shown again as long as it holds: a page built again (the theme switched) keeps it.
    shell.ui->toggleTheme();
    // `heading` belongs to the page that the toggle replaced. That page is deleted only when the
    // event loop turns, so no events may be handled between the toggle and this line.
    QCOMPARE(noticeLine(shell, Page::Home, "noticeHeading"), heading->text());
    shell.ui->toggleTheme();
    // Both toggles rebuilt the page, so the button to click has to be looked up again.
    remedy = shell.find<QPushButton>(Page::Home, QStringLiteral("remedyBtn"));
    QTest::mouseClick(remedy, Qt::LeftButton);
    QCOMPARE(shell.ui->content->currentIndex(), pageIndex(Page::Settings));
    QCOMPARE(shell.ui->logLines.last(), QStringLiteral("[操作] 打开设置页的镜像源测速"));

    // A new run starts without the last one's reason: the notice goes as the run starts.
    shell.ui->switchPage(Page::Home);
    QTest::mouseClick(shell.find<QPushButton>(0, QStringLiteral("installBtn")), Qt::LeftButton);
    // The program is started beside the event loop, so just after the click the run may still be
    // starting; either flag shows that it was accepted.
    QVERIFY(shell.ui->homeStarting || shell.ui->homeInstalling);
    QVERIFY(!shell.find<QPushButton>(0, QStringLiteral("remedyBtn")));
    QVERIFY(!shell.find<QFrame>(0, QStringLiteral("failureNotice")));
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling && !shell.ui->homeStarting, 120000);
    // It failed the same way, and says so again.
    QCOMPARE(noticeLine(shell, Page::Home, "noticeHeading"), why[0].mid(5));
#endif
}


void HomeTest::failureNoticeStaysWhileTrue_data()
{
    QTest::addColumn<bool>("update");     // the failed run was an update to 2.10.0 (from 2.9.9)
    QTest::addColumn<int>("remedy");
    QTest::addColumn<QString>("detected"); // the version a later detection finds; empty: none
    QTest::addColumn<bool>("stays");
    const auto row = [](const char* name, bool update, Remedy remedy, const char* detected, bool stays) {
        QTest::newRow(name) << update << static_cast<int>(remedy) << QString::fromLatin1(detected) << stays;
    };
    row("install, still missing", false, Remedy::SpeedTest, "", true);
    row("install, installed since", false, Remedy::Retry, "2.5.0", false);
    row("install, nothing to do about it", false, Remedy::None, "", true);
    row("update, version unchanged", true, Remedy::SpeedTest, "2.9.9", true);
    // The versions around this row need a comparison by number: as text, "2.10.0" sorts before
    // "2.9.9". An update's notice goes once the version asked for, or a newer one, is found; an
    // install's goes once a working Quorvane is found.
    row("update, version asked for installed", true, Remedy::Retry, "2.10.0", false);
    row("update, newer one installed", true, Remedy::PortableNode, "2.11.0", false);
    row("update, Quorvane gone since", true, Remedy::Retry, "", true);
}

// The notice of a failed run stays, across rebuilds, until a detection finds done what the run
// was for; an update's notice is on the dashboard too.
void HomeTest::failureNoticeStaysWhileTrue()
{
    QFETCH(bool, update);
    QFETCH(int, remedy);
    QFETCH(QString, detected);
    QFETCH(bool, stays);
    Sandbox sb;
    Shell shell;
    EnvStatus before;
    if (update) {
        before.QuorvaneInstalled = true;
        before.QuorvaneVersion = "2.9.9";
        // The target version has to be known before the failure is explained, since the notice is
        // later judged against it.
        shell.ui->quorvaneLatest = QStringLiteral("2.10.0");
        shell.ui->homeUpdateTo = "2.10.0";
    }
    ready(shell, before);
    const FailureReason reason{"test", "连接 npm 源失败。", "测试各个 npm 源的速度，换用更快的源后再试。", static_cast<Remedy>(remedy)};
    shell.ui->explainHomeFailure(reason, update);
    // Cleared as it would be after a run. The notice must have kept the target for itself, or the
    // later detection would have nothing to compare with.
    shell.ui->homeUpdateTo.clear();
    shell.ui->rebuild(Page::Home);
    shell.ui->rebuild(Page::Dashboard);

    const QString label = qs(remedyLabel(static_cast<Remedy>(remedy)));
    for (Page page : {Page::Home, Page::Dashboard}) {
        // An install's failure is shown on the home page only; an update's is on the dashboard as
        // well. Where it does not belong, the texts and the button must be absent.
        const bool here = page == Page::Home || update;
        QCOMPARE(noticeLine(shell, page, "noticeHeading"), here ? QStringLiteral("连接 npm 源失败。") : QString());
        QCOMPARE(noticeLine(shell, page, "noticeText"), here ? QStringLiteral("测试各个 npm 源的速度，换用更快的源后再试。") : QString());
        auto* button = shell.find<QPushButton>(page, QStringLiteral("remedyBtn"));
        // A missing button counts as an empty text. With Remedy::None this lets the row pass
        // without a button, provided that remedy has no label.
        QCOMPARE(button ? button->text() : QString(), here ? label : QString());
    }
    // The marks stay in the output.
    QCOMPARE(shell.ui->homeLogLines.mid(shell.ui->homeLogLines.size() - 2),
             QStringList({QStringLiteral("[原因] 连接 npm 源失败。"), QStringLiteral("[建议] 测试各个 npm 源的速度，换用更快的源后再试。")}));

    EnvStatus after;
    // An empty column means that nothing was found, so the status is "not installed" with no
    // version. For an update that keeps the notice, because the version asked for is not there.
    after.QuorvaneInstalled = !detected.isEmpty();
    after.QuorvaneVersion = detected.toStdString();
    // The detection's result is handed over first and the pages are built after it, since a notice
    // appears on a page or leaves it only when that page is built.
    shell.ui->takeDetection(after);
    shell.ui->rebuild(Page::Home);
    shell.ui->rebuild(Page::Dashboard);
    QCOMPARE(shell.find<QFrame>(Page::Home, QStringLiteral("failureNotice")) != nullptr, stays);
    QCOMPARE(shell.find<QFrame>(Page::Dashboard, QStringLiteral("failureNotice")) != nullptr, stays && update);
}

#include "home_test.moc"
