/*
 * Drives the dashboard page of a real Shell inside a Sandbox and checks its rows, layout, links,
 * refresh and script buttons. Outside programs are shell-script fakes: the fake pwsh leaves a file
 * with its arguments and then blocks, openWindows reads those files, and closeWindow lets the
 * process end, so a test decides how long a "window" stays open. Log output is checked by
 * position: a test notes the size of logLines, acts, and compares what tail returns from there. A
 * rebuild replaces the page widget, so tests look widgets up again after one and keep old page
 * pointers for comparison only.
 */
#include "pages/dashboard/dashboard.h"
#include "testsupport.h"
#include "widgets/colored_dot.h"
#include "widgets/flowlayout.h"
#include "widgets/notice.h"

#include "core/common/urls.h"
#include "core/install/embedded_scripts.h"

#include <QDirIterator>
#include <QLayout>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpacerItem>

using namespace qv;
using namespace qv::test;

namespace {

// Milliseconds, as the upper bound for waits on a started process or the detection after it. The
// QTRY macros return as soon as their condition holds, so a large value only slows a failing test.
constexpr int kWait = 20000;

// A string_view need not end in a null character, so its size is passed along.
QString fromView(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Points TMPDIR at a folder of the sandbox for one test.
class TempFolder {
public:
    // The old TMPDIR is read in the initialiser list, before the body replaces it. The object must
    // live as long as the test starts scripts, because its destructor puts the old value back.
    TempFolder(const Sandbox& box, const QString& name) : saved_(getEnv("TMPDIR")), path_(box.path(name))
    {
        QDir().mkpath(path_);
        setEnv("TMPDIR", ss(path_));
    }
    ~TempFolder()
    {
        // A variable that was unset before is unset again, not left as an empty string.
        if (saved_) setEnv("TMPDIR", *saved_);
        else unsetEnv("TMPDIR");
    }
    QString path() const { return path_; }
    QStringList files() const { return QDir(path_).entryList(QDir::Files, QDir::Name); }

private:
    // The optional keeps "was not set" apart from "was set to nothing" for the destructor.
    std::optional<std::string> saved_;
    QString path_;
};

// Version fakes for the detection, and a pwsh that stands for a PowerShell window: it records
// its arguments (one per line) in calls/args.PID and stays open until calls/close.PID exists.
void installFakes(const Sandbox& box)
{
    // The folder must exist before the fake pwsh runs, since the script writes into it without
    // creating it.
    QDir().mkpath(box.path(QStringLiteral("calls")));
    // $$ is the shell's process id and names both files. The arguments go to args.tmp.PID first
    // and are then renamed, so that openWindows cannot read a half-written list. A first argument
    // other than --version or -NoExit ends the fake with 1. After the close file appears it exits
    // with 3, so the tests also show that a non-zero exit code still leads to the usual closing
    // line and refresh.
    box.fake(QStringLiteral("pwsh"), QStringLiteral(R"(calls='%1'
if [ "$1" = "--version" ]; then echo "PowerShell 7.4.1"; exit 0; fi
[ "$1" = "-NoExit" ] || exit 1
printf '%s\n' "$@" > "$calls/args.tmp.$$"
mv "$calls/args.tmp.$$" "$calls/args.$$"
while [ ! -e "$calls/close.$$" ]; do sleep 0.02; done
exit 3)")
                                         .arg(box.path(QStringLiteral("calls"))));
    box.fake(QStringLiteral("node"), QStringLiteral("echo v22.19.0"));
    box.fake(QStringLiteral("npm"), QStringLiteral("echo 10.9.3"));
    box.fake(QStringLiteral("quorvane"), QStringLiteral("echo 'Quorvane 1.2.3 (abc1234)'"));
}

// The PowerShell windows that are open: pid -> arguments.
QMap<QString, QStringList> openWindows(const Sandbox& box)
{
    QMap<QString, QStringList> out;
    QDir calls(box.path(QStringLiteral("calls")));
    for (const QString& name : calls.entryList({QStringLiteral("args.*")}, QDir::Files)) {
        // Cuts off "args.", 5 characters: "args.123" gives "123". The filter also matches the
        // unfinished "args.tmp.123", which gives "tmp.123" and is skipped below.
        const QString pid = name.mid(5);
        // A window counts as closed once its close file exists, even if the process has not yet
        // woken from its 0.02 s sleep to notice it.
        if (pid.startsWith(QStringLiteral("tmp")) || calls.exists(QStringLiteral("close.") + pid)) continue;
        QFile f(calls.filePath(name));
        f.open(QIODevice::ReadOnly);
        QStringList args = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // printf ends each argument with a newline, so the split leaves one empty string after the
        // last argument. An argument that contained a newline itself would show up as two.
        args.removeLast();
        out.insert(pid, args);
    }
    return out;
}

void closeWindow(const Sandbox& box, const QString& pid)
{
    QFile f(QDir(box.path(QStringLiteral("calls"))).filePath(QStringLiteral("close.") + pid));
    // Opening for writing creates the file, and its existence is the whole signal; nothing is
    // written to it.
    f.open(QIODevice::WriteOnly);
}

// Closes what a test leaves open, so that a failed check leaves no window waiting for ever.
struct ClosesWindows {
    // Held by reference, so the sandbox must outlive this object: declare it after the sandbox,
    // and its destructor runs while the calls folder is still in use.
    const Sandbox& box;
    ~ClosesWindows()
    {
        for (const QString& pid : openWindows(box).keys()) closeWindow(box, pid);
    }
};

// The script path inside "& '...'", quotes undoubled.
QString pathOfCommand(const QString& command)
{
    // Text of another form gives an empty path, which then fails the caller's checks on folder and
    // file name.
    if (!command.startsWith(QStringLiteral("& '")) || !command.endsWith(QLatin1Char('\''))) return {};
    // Takes off the three characters "& '" and the closing quote, 4 in all. "& '/t/it''s.ps1'" has
    // 16 characters, so 12 are kept from position 3, and undoubling gives /t/it's.ps1.
    return command.mid(3, command.size() - 4).replace(QStringLiteral("''"), QStringLiteral("'"));
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Looks on page 1, the dashboard. Part is the label's object name, "prefix" or "value". The result
// is null when the row or the label is missing.
QLabel* rowLabel(const Shell& shell, const QString& row, const QString& part)
{
    QWidget* r = shell.find<QWidget>(1, QStringLiteral("row_") + row);
    return r ? r->findChild<QLabel*>(part) : nullptr;
}

// Reads the colour from a property of the label rather than from rendered pixels. Without the
// property the result is an invalid QColor, which equals none of the palette colours. The label
// must not be null.
QColor labelColor(const QLabel* l) { return l->property("fixedColor").value<QColor>(); }

// With from equal to the list's size the result is empty, which is how "nothing was logged since"
// appears.
QStringList tail(const QStringList& lines, qsizetype from) { return lines.mid(from); }

// A widget of a fixed minimum size for the flow layout.
QWidget* box(QWidget* parent, int w, int h)
{
    auto* b = new QWidget(parent);
    b->setMinimumSize(w, h);
    return b;
}

} // namespace

// Tests that open a window declare the Sandbox before the Shell. Locals are destroyed in reverse
// order, so the shell goes first, while its sandbox still exists.
class DashboardTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row, also after a failed check. The
    // handlers are global and several capture locals of their test by reference, so one left
    // installed would refer to variables that are gone.
    void cleanup()
    {
        setUrlOpener({});
        setConfirmHandler({});
    }

    void rowsShowStateAndPalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("installed");
        QTest::newRow("nothing detected, light") << false << false;
        QTest::newRow("all installed, dark") << true << true;
    }
    void rowsShowStateAndPalette()
    {
        QFETCH(bool, dark);
        QFETCH(bool, installed);
        Sandbox sandbox;
        EnvStatus env;
        // Positional initialisation, in the order Node.js, Quorvane, npm, pwsh. Reordering the
        // fields of EnvStatus would mix up the versions here, and the value checks below would
        // fail.
        if (installed) env = {true, "v22.19.0", true, "1.2.3", true, "10.9.3", true, "7.4.1"};
        Shell shell(DefaultConfig(), env);
        if (dark) {
            // The page has to be on display before the toggle, because the toggle rebuilds only
            // what is shown and the labels take their colours when built.
            shell.ui->switchPage(Page::Dashboard);
            shell.ui->toggleTheme(); // rebuilds the page on display
        }

        // The prefix colour depends on the theme alone and the status colour on detection alone,
        // so the two data rows cover both values of each.
        const QColor prefixColor = dark ? textPrimary : textPrimaryLight;
        const QColor status = installed ? mildGreenColor : accentColor;
        const struct {
            const char* row;
            const char* prefix;
            const char* value;
        } rows[] = {
            {"pwsh", "pwsh：", "7.4.1"},
            {"node", "Node.js：", "v22.19.0"},
            {"npm", "npm：", "10.9.3"},
            {"quorvane", "Quorvane：", "v1.2.3"},
        };
        // Texts differ from the stored versions in one place: Quorvane is stored as "1.2.3" and
        // shown as "v1.2.3", while Node.js already carries its v. Without detection the four
        // values all read 未安装.
        for (const auto& r : rows) {
            const QString row = QLatin1String(r.row);
            QLabel* prefix = rowLabel(shell, row, QStringLiteral("prefix"));
            QLabel* value = rowLabel(shell, row, QStringLiteral("value"));
            auto* dot = shell.find<QWidget>(1, QStringLiteral("row_") + row)->findChild<ColoredDot*>();
            QVERIFY2(prefix && value && dot, r.row);
            QCOMPARE(prefix->text(), QString::fromUtf8(r.prefix));
            QCOMPARE(labelColor(prefix), prefixColor);
            QVERIFY(prefix->font().bold());
            QCOMPARE(value->text(), installed ? QString::fromUtf8(r.value) : QStringLiteral("未安装"));
            QCOMPARE(labelColor(value), status);
            QCOMPARE(dot->color(), status);
        }
        QCOMPARE(labelColor(shell.find<QLabel>(1, QStringLiteral("dashTitle"))), accentColor);
        for (const char* n : {"notice1", "notice2"}) {
            QLabel* notice = shell.find<QLabel>(1, QLatin1String(n));
            QCOMPARE(labelColor(notice), dark ? textSecondary : textSecondaryLight);
            QVERIFY(!notice->wordWrap());
        }
        if (dark) shell.ui->toggleTheme();
    }

    void rowsEndAsTheirComponentNeeds()
    {
        Sandbox sandbox;
        Shell shell;
        auto lastItem = [&](const char* row) {
            QLayout* l = shell.find<QWidget>(1, QStringLiteral("row_") + QLatin1String(row))->layout();
            return l->itemAt(l->count() - 1);
        };
        // Needs a row with at least two items; itemAt returns null for an index out of range.
        auto beforeLast = [&](const char* row) {
            QLayout* l = shell.find<QWidget>(1, QStringLiteral("row_") + QLatin1String(row))->layout();
            return l->itemAt(l->count() - 2);
        };
        const struct {
            const char* row;
            const char* button;
        } downloads[] = {{"pwsh", "手动下载pwsh"}, {"node", "手动下载Node.js"}};
        for (const auto& d : downloads) {
            // lastItem returns a layout item, whose widget() is null for a spacer or a nested
            // layout. The cast then gives null too, and QVERIFY2 names the row.
            auto* b = qobject_cast<QPushButton*>(lastItem(d.row)->widget());
            QVERIFY2(b, d.row);
            QCOMPARE(b->text(), QString::fromUtf8(d.button));
            QCOMPARE(importanceOf(b), Importance::High);
            QVERIFY(beforeLast(d.row)->spacerItem());
        }
        // npm: the label pair is the last thing in its row.
        QVERIFY(lastItem("npm")->layout());
        // A layout item answers for one kind only: layout() for a nested layout, spacerItem() for
        // a spacer. The npm row therefore has to end in the nested pair, without a stretch after
        // it.
        QVERIFY(!lastItem("npm")->spacerItem());
        QVERIFY(shell.find<QWidget>(1, QStringLiteral("row_npm"))->findChildren<QPushButton*>().isEmpty());
        // Quorvane: a spacer and no button.
        QVERIFY(lastItem("quorvane")->spacerItem());
        QVERIFY(shell.find<QWidget>(1, QStringLiteral("row_quorvane"))->findChildren<QPushButton*>().isEmpty());

        // Buttons are found by their exact text, so a changed caption fails here as a missing
        // button. The importance sets a button's look, and the removal is the one marked Danger.
        const struct {
            const char* text;
            Importance importance;
        } buttons[] = {
            {"访问官网", Importance::High},
            {"加入社区", Importance::Success},
            {"新手必读", Importance::Warning},
            {"刷新", Importance::Low},
            {"脚本安装便携版Node.js(镜像源)", Importance::Success},
            {"彻底卸载Quorvane(同时清理便携Node.js)", Importance::Danger},
        };
        for (const auto& b : buttons) {
            QPushButton* button = shell.button(1, QString::fromUtf8(b.text));
            QVERIFY2(button, b.text);
            QCOMPARE(importanceOf(button), b.importance);
        }
        // The cast gives null if the container gets an ordinary box layout, which would not wrap
        // the two long buttons.
        auto* flow = qobject_cast<FlowLayout*>(shell.find<QWidget>(1, QStringLiteral("installFlow"))->layout());
        QVERIFY(flow);
        QCOMPARE(flow->gap(), 6);
        QCOMPARE(flow->count(), 2);
        // The order is part of the check: installing comes first, removal second.
        QCOMPARE(qobject_cast<QPushButton*>(flow->itemAt(0)->widget())->text(), QStringLiteral("脚本安装便携版Node.js(镜像源)"));
        QCOMPARE(qobject_cast<QPushButton*>(flow->itemAt(1)->widget())->text(),
                 QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)"));
    }

    void dotKeepsItsSizeAndIsCentred()
    {
        Sandbox sandbox;
        Shell shell;
        // The page must be shown and its events processed before sizes and positions are read,
        // since the layout has not run until then.
        shell.ui->switchPage(Page::Dashboard);
        QApplication::processEvents();
        QWidget* row = shell.find<QWidget>(1, QStringLiteral("row_pwsh"));
        auto* dot = row->findChild<ColoredDot*>();
        QVERIFY(row->height() > 10);
        QCOMPARE(dot->size(), QSize(10, 10));
        // One pixel is allowed because QRect::center rounds down for even sizes: a dot 10 high at
        // y 10 has its centre at 14, and so has a row 30 high.
        QVERIFY(qAbs(dot->geometry().center().y() - row->rect().center().y()) <= 1);

        QImage image(dot->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Leaving out DrawWindowBackground keeps pixels the dot does not paint transparent. The
        // corner pixel's centre lies about 6.4 from the middle, outside the radius of 5, so its
        // alpha must still be 0.
        dot->render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // the dot alone, no background
        QCOMPARE(image.pixelColor(5, 5), accentColor);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // a circle, no square outline
    }

    void dashboardLogSharesTheLinesAndStaysTall()
    {
        Sandbox sandbox;
        Shell shell;
        shell.ui->appendLog(QStringLiteral("[提示] 一行"));
        // One appendLog call must reach both views, the one on the logs page and the one on the
        // dashboard.
        QCOMPARE(shell.ui->dashboardLog->toPlainText(), shell.ui->logWidget->toPlainText());
        QVERIFY(shell.page(1)->isAncestorOf(shell.ui->dashboardLog));
        QCOMPARE(shell.ui->dashboardLog->minimumHeight(), 180);
        // The rebuild makes a new page, so the log view must end up inside that one with its
        // minimum height kept. The pointer is read from ui again each time, as it may have
        // changed.
        shell.ui->rebuild(Page::Dashboard);
        QVERIFY(shell.page(1)->isAncestorOf(shell.ui->dashboardLog));
        QCOMPARE(shell.ui->dashboardLog->minimumHeight(), 180);
    }

    // The sizes are 150x30 and 200x40 with a gap of 6. On one row the second starts at 150 + 6 =
    // 156 and ends at 356, so a width of 356 still fits and 300 does not. Wrapped, it starts at y
    // = 30 + 6 = 36. At 100 the first is too wide itself but stays at the origin, with no empty
    // row above it.
    void flowLayoutPlacesAndWraps_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QPoint>("second");
        QTest::newRow("both fit") << 400 << QPoint(156, 0);
        QTest::newRow("ends exactly at the edge") << 356 << QPoint(156, 0);
        QTest::newRow("wraps") << 300 << QPoint(0, 36);
        QTest::newRow("first wider than the container stays") << 100 << QPoint(0, 36);
    }
    void flowLayoutPlacesAndWraps()
    {
        QFETCH(int, width);
        QFETCH(QPoint, second);
        for (bool hideFirst : {false, true}) {
            QWidget container;
            auto* flow = new FlowLayout(6, &container);
            QWidget* a = box(&container, 150, 30);
            QWidget* b = box(&container, 200, 40);
            flow->addWidget(a);
            flow->addWidget(b);
            // Differs from Qt's box layouts, which skip hidden widgets: a row must not shift when
            // one of its buttons is hidden.
            if (hideFirst) a->hide(); // still takes its place
            // The geometry is set on the layout directly, so the container need not be shown and
            // no event loop is involved.
            flow->setGeometry(QRect(0, 0, width, 200));
            QCOMPARE(a->geometry(), QRect(0, 0, 150, 30));
            QCOMPARE(b->geometry(), QRect(second, QSize(200, 40)));
            // Both hints describe a single row whatever the current width: 150 + 6 + 200 = 356
            // wide and as high as the taller widget, 40.
            QCOMPARE(flow->minimumSize(), QSize(356, 40));
            QCOMPARE(flow->sizeHint(), QSize(356, 40));
        }
    }

    void flowLayoutEmptyAndInAWindow()
    {
        QWidget empty;
        auto* none = new FlowLayout(6, &empty);
        none->setGeometry(QRect(0, 0, 300, 100));
        // Without items no gap is counted either, and the computation must not yield a negative
        // width.
        QCOMPARE(none->minimumSize(), QSize(0, 0));

        // As a widget's layout: the widget is never made narrower than one row.
        QWidget container;
        auto* flow = new FlowLayout(6, &container);
        flow->addWidget(box(&container, 150, 30));
        flow->addWidget(box(&container, 200, 40));
        // The container takes its hint from the layout, and the exact match also shows that no
        // margins are added around the row.
        QCOMPARE(container.minimumSizeHint(), QSize(356, 40));
    }

    void linksLogAndOpenTheirPages()
    {
        Sandbox sandbox;
        Shell shell;
        QList<QUrl> opened;
        // What the replaced opener reports back: false stands for a browser that could not be
        // started. The lambda captures it by reference, so changing it later changes the next
        // answer.
        bool answer = false;
        setUrlOpener([&](const QUrl& url) {
            opened.append(url);
            return answer;
        });
        const qsizetype start = shell.ui->logLines.size();
        for (const char* b : {"访问官网", "加入社区", "新手必读"}) shell.button(1, QString::fromUtf8(b))->click();
        // The header links report nothing after their line, even when opening fails.
        QCOMPARE(tail(shell.ui->logLines, start),
                 QStringList({QStringLiteral("[操作] 打开 ") + fromView(urls::website),
                              QStringLiteral("[操作] 打开 ") + fromView(urls::repository),
                              QStringLiteral("[操作] 打开 ") + fromView(urls::tutorial)}));
        QCOMPARE(opened.size(), 3);
        // Only paths and the query are compared here; the full addresses were already checked
        // through the log lines above.
        QCOMPARE(opened[0].path(), QStringLiteral("/"));
        QCOMPARE(opened[1].path(), QStringLiteral("/quorvane/quorvane"));
        QCOMPARE(opened[2].path(), QStringLiteral("/tutorials/quorvane-model-quickstart.html"));
        QCOMPARE(opened[2].query(), QStringLiteral("from=app"));

        opened.clear();
        const qsizetype mid = shell.ui->logLines.size();
        // Here a failure is reported, unlike with the header links. The first click fails and logs
        // the action and an error, the second succeeds and logs the action alone: 2 + 1 = 3 lines.
        shell.button(1, QStringLiteral("手动下载pwsh"))->click();
        answer = true;
        shell.button(1, QStringLiteral("手动下载Node.js"))->click();
        const QStringList lines = tail(shell.ui->logLines, mid);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("[操作] 打开 PowerShell 下载页..."));
        // The text after the prefix is left open, but there must be some, so that the user sees a
        // cause.
        QVERIFY2(lines[1].startsWith(QStringLiteral("[错误] 无法打开链接: ")) &&
                     lines[1].size() > QStringLiteral("[错误] 无法打开链接: ").size(),
                 qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("[操作] 打开 Node.js 下载页..."));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[0].path(), QStringLiteral("/PowerShell/PowerShell/releases"));
        QCOMPARE(opened[1].path(), QStringLiteral("/en/download"));

        // An address that does not parse is reported and never handed to the browser.
        opened.clear();
        const qsizetype end = shell.ui->logLines.size();
        // The space in the host makes the address invalid. openDownloadPage logs its line and a
        // parse error, openURL only its line, so 3 lines are expected and the opener is not
        // called.
        openDownloadPage(*shell.ui, QStringLiteral("[操作] 打开 下载页..."), QStringLiteral("https://exa mple.com/"));
        openURL(*shell.ui, QStringLiteral("https://exa mple.com/"));
        const QStringList bad = tail(shell.ui->logLines, end);
        QCOMPARE(bad.size(), 3);
        QVERIFY2(bad[1].startsWith(QStringLiteral("[错误] 无法解析 URL: ")) &&
                     bad[1].size() > QStringLiteral("[错误] 无法解析 URL: ").size(),
                 qPrintable(bad[1]));
        QCOMPARE(bad[2], QStringLiteral("[操作] 打开 https://exa mple.com/"));
        QVERIFY(opened.isEmpty());
    }

    // The home page shows Quorvane's state too, and is rebuilt in the turn after the dashboard.
    void refreshDetectsAndRebuildsTheDashboardThenHome()
    {
        Sandbox sandbox;
        installFakes(sandbox);
        Shell shell;
        shell.ui->switchPage(Page::Dashboard);
        // Kept to be compared with the pages after the refresh. They must not be dereferenced
        // then, since the rebuild replaces them.
        QWidget* home = shell.page(0);
        QWidget* before = shell.page(1);
        shell.button(1, QStringLiteral("刷新"))->click();
        waitIdle();
        QCOMPARE(shell.ui->logLines.last(), QStringLiteral("[检测] 环境状态已刷新"));
        QVERIFY(shell.page(1) != before);
        QTRY_VERIFY(shell.page(0) != home);
        // Rebuilding both pages must not move the user away from the dashboard.
        QCOMPARE(shell.ui->content->currentIndex(), 1);
        QVERIFY(shell.page(1)->isVisible());
        // The shell starts with nothing detected, so these texts can only come from the fakes.
        // "PowerShell 7.4.1" is reduced to 7.4.1, and "Quorvane 1.2.3 (abc1234)" to 1.2.3 with a v
        // put in front.
        QCOMPARE(rowLabel(shell, QStringLiteral("pwsh"), QStringLiteral("value"))->text(), QStringLiteral("7.4.1"));
        QCOMPARE(rowLabel(shell, QStringLiteral("node"), QStringLiteral("value"))->text(), QStringLiteral("v22.19.0"));
        QCOMPARE(rowLabel(shell, QStringLiteral("npm"), QStringLiteral("value"))->text(), QStringLiteral("10.9.3"));
        QCOMPARE(rowLabel(shell, QStringLiteral("quorvane"), QStringLiteral("value"))->text(), QStringLiteral("v1.2.3"));
        QCOMPARE(labelColor(rowLabel(shell, QStringLiteral("quorvane"), QStringLiteral("value"))), mildGreenColor);
    }

    void rebuildWhileAnotherPageIsShown()
    {
        Sandbox sandbox;
        Shell shell;
        shell.ui->switchPage(Page::Logs);
        QWidget* logs = shell.page(5);
        // Replacing a page in the stack can change the current index or widget. The logs page must
        // stay current, and the new dashboard must stay hidden until it is chosen.
        shell.ui->rebuild(Page::Dashboard);
        QCOMPARE(shell.ui->content->currentIndex(), 5);
        QCOMPARE(shell.ui->content->currentWidget(), logs);
        QVERIFY(logs->isVisible());
        QVERIFY(!shell.page(1)->isVisible());
        shell.ui->switchPage(Page::Dashboard);
        QVERIFY(shell.page(1)->isVisible());
    }

    void scriptActionRunsInItsWindowAndRefreshesWhenItCloses_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tmpName");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("script");
        // The expected file content comes from the embedded script itself, with its size passed
        // because it is a view. The number in the file name varies from run to run, so the name is
        // given as a pattern.
        QTest::newRow("portable Node.js")
            << QStringLiteral("脚本安装便携版Node.js(镜像源)") << QStringLiteral("tmp") << QStringLiteral("install-node-[0-9]+\\.ps1")
            << QStringList{QStringLiteral("[操作] 正在准备 Node.js 镜像源安装脚本..."),
                           QStringLiteral("[操作] 启动 Node.js 镜像源安装脚本..."),
                           QStringLiteral("[提示] 安装脚本正在运行，请查看弹出的 PowerShell 窗口...")}
            << QByteArray(installNodeScript().data(), static_cast<qsizetype>(installNodeScript().size()));
        // The apostrophe in the folder's name forces the command line to double a quote, which the
        // first row does not exercise.
        QTest::newRow("full removal, quote in the temp path")
            << QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)") << QStringLiteral("it's tmp")
            << QStringLiteral("uninstall-qv-[0-9]+\\.ps1")
            << QStringList{QStringLiteral("[操作] 正在准备 Quorvane 彻底卸载脚本..."),
                           QStringLiteral("[操作] 启动 Quorvane 彻底卸载脚本..."),
                           QStringLiteral("[提示] 卸载脚本正在运行，请查看弹出的 PowerShell 窗口...")}
            << QByteArray(uninstallQuorvaneScript().data(), static_cast<qsizetype>(uninstallQuorvaneScript().size()));
    }
    void scriptActionRunsInItsWindowAndRefreshesWhenItCloses()
    {
        QFETCH(QString, button);
        QFETCH(QString, tmpName);
        QFETCH(QString, pattern);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, script);
        Sandbox sandbox;
        installFakes(sandbox);
        TempFolder tmp(sandbox, tmpName);
        Shell shell;
        shell.ui->envReady = true; // the home page as detection left it: nothing found
        shell.ui->rebuild(Page::Home);
        QStringList asked;
        // Recording title and message in one list also shows how often the question was asked:
        // exactly two entries mean once.
        setConfirmHandler([&](const QString& title, const QString& message) {
            asked << title << message;
            return true;
        });
        shell.ui->switchPage(Page::Dashboard);
        const qsizetype start = shell.ui->logLines.size();
        shell.button(1, button)->click();
        // Compared right after the click without waiting, so the three lines must be logged before
        // click() returns.
        QCOMPARE(tail(shell.ui->logLines, start), lines);
        if (button.startsWith(QStringLiteral("彻底")))
            QCOMPARE(asked, QStringList({QStringLiteral("确认卸载"),
                                         QStringLiteral("确定要彻底卸载 Quorvane 并清理便携版 Node.js 吗？\n"
                                                        "这将删除所有相关数据和配置。")}));
        else
            QVERIFY(asked.isEmpty());

        // The process starts on its own time, so the test waits for its argument file. The size of
        // 1 makes firstKey and first below valid.
        QTRY_COMPARE_WITH_TIMEOUT(openWindows(sandbox).size(), 1, kWait);
        const QString pid = openWindows(sandbox).firstKey();
        const QStringList args = openWindows(sandbox).first();
        QCOMPARE(args.size(), 5);
        QCOMPARE(args.mid(0, 4), QStringList({QStringLiteral("-NoExit"), QStringLiteral("-ExecutionPolicy"),
                                               QStringLiteral("Bypass"), QStringLiteral("-Command")}));
        // The fifth argument is the command itself. The path is taken out of it to check the
        // folder, the file name and the content.
        const QString path = pathOfCommand(args[4]);
        QCOMPARE(QFileInfo(path).absolutePath(), tmp.path());
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(QFileInfo(path).fileName()).hasMatch(),
                 qPrintable(path));
        // Builds the command again from the path, doubling the quotes. pathOfCommand alone would
        // accept a quote that was not doubled; the comparison does not.
        QCOMPARE(args[4], QStringLiteral("& '") + QString(path).replace(QStringLiteral("'"), QStringLiteral("''")) +
                              QStringLiteral("'"));
        // Byte for byte, and read while the window is open: the script must be completely written
        // before pwsh starts.
        QCOMPARE(readAll(path), script);

        // The window is open: nothing more happens until the user closes it.
        QTest::qWait(200);
        // Still the three lines from the click. The wait before gives a closing line that comes
        // too early time to appear.
        QCOMPARE(shell.ui->logLines.size(), start + 3);
        // Leaves the dashboard, so that the refresh has to rebuild it in the background without
        // bringing it to the front.
        shell.ui->switchPage(Page::Home);
        QWidget* dashboard = shell.page(1);
        closeWindow(sandbox, pid);
        // One more line than before, the closing one. It says the state is already refreshed, so
        // the new dashboard can be checked without further waiting.
        QTRY_COMPARE_WITH_TIMEOUT(shell.ui->logLines.size(), start + 4, kWait);
        QCOMPARE(shell.ui->logLines.last(), QStringLiteral("[提示] 脚本执行完毕，环境状态已刷新"));
        QVERIFY(shell.page(1) != dashboard);
        QCOMPARE(shell.ui->content->currentIndex(), 0); // the home page stays on display
        QVERIFY(!shell.page(1)->isVisible());
        QVERIFY(shell.ui->envStatus.PwshInstalled);
        QCOMPARE(rowLabel(shell, QStringLiteral("pwsh"), QStringLiteral("value"))->text(), QStringLiteral("7.4.1"));
        // The home page, on display, shows what the detection found too.
        QTRY_COMPARE(shell.find<QLabel>(Page::Home, QStringLiteral("statusText"))->text(), QStringLiteral("v1.2.3"));
        QCOMPARE(tmp.files().size(), 1); // the script stays behind
    }

    // A second script waits for the first window: its button says why until that window closes.
    void secondActionWaitsForTheFirstWindow()
    {
        Sandbox sandbox;
        installFakes(sandbox);
        TempFolder tmp(sandbox, QStringLiteral("tmp"));
        Shell shell;
        const qsizetype start = shell.ui->logLines.size();
        const QString end = QStringLiteral("[提示] 脚本执行完毕，环境状态已刷新");
        const QString node = QStringLiteral("脚本安装便携版Node.js(镜像源)");
        shell.button(1, node)->click();
        // Clicked while the first run holds the operation. It must add no window, file or log
        // line, which the checks after the wait confirm.
        shell.button(1, node)->click();
        QTRY_COMPARE_WITH_TIMEOUT(openWindows(sandbox).size(), 1, kWait);
        QVERIFY(!shell.button(1, node)->isEnabled());
        QCOMPARE(shell.button(1, node)->toolTip(),
                 QStringLiteral("便携版 Node.js 安装脚本的 PowerShell 窗口仍开着，脚本结束后关闭该窗口即可继续"));
        QTest::qWait(200);
        QCOMPARE(openWindows(sandbox).size(), 1);
        QCOMPARE(tmp.files().size(), 1);
        QCOMPARE(shell.ui->logLines.size(), start + 3);

        closeWindow(sandbox, openWindows(sandbox).firstKey());
        // Counts closing lines instead of comparing the last one, so that the second run can be
        // told from the first by the count of 2.
        QTRY_COMPARE_WITH_TIMEOUT(tail(shell.ui->logLines, start).count(end), 1, kWait);
        // Looked up again in each try, as the refresh replaces the page the button sits on.
        QTRY_VERIFY(shell.button(1, node)->isEnabled());
        QVERIFY(shell.button(1, node)->toolTip().isEmpty());
        shell.button(1, node)->click();
        QTRY_COMPARE_WITH_TIMEOUT(openWindows(sandbox).size(), 1, kWait);
        closeWindow(sandbox, openWindows(sandbox).firstKey());
        QTRY_COMPARE_WITH_TIMEOUT(tail(shell.ui->logLines, start).count(end), 2, kWait);
        // Two runs of four lines, three at the start and one at the end. The ignored click added
        // none.
        QCOMPARE(shell.ui->logLines.size(), start + 8);
        // A run writes a file of its own and leaves it behind, so the second must not reuse the
        // first one's name.
        QCOMPARE(tmp.files().size(), 2);
    }

    // While a script's window holds the operation, the buttons it holds and a line beside them on
    // both pages say that closing that window lets the user go on; once it has closed, nothing does.
    void openScriptWindowIsNamedBesideTheButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("reason");
        QTest::newRow("portable Node.js") << QStringLiteral("脚本安装便携版Node.js(镜像源)")
                                          << QStringLiteral("便携版 Node.js 安装脚本的 PowerShell 窗口仍开着，脚本结束后关闭该窗口即可继续");
        QTest::newRow("removal") << QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)")
                                 << QStringLiteral("卸载脚本的 PowerShell 窗口仍开着，脚本结束后关闭该窗口即可继续");
    }
    void openScriptWindowIsNamedBesideTheButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, reason);
        Sandbox sandbox;
        installFakes(sandbox);
        TempFolder tmp(sandbox, QStringLiteral("tmp"));
        Shell shell;
        // Declared after the shell, so on an early return the fakes are told to end before the
        // shell and the sandbox are destroyed.
        const ClosesWindows closes{sandbox};
        // Sets up the home page as it is after detection, with its install button in place; that
        // button is one of the three checked.
        shell.ui->envReady = true;
        shell.ui->rebuild(Page::Home);
        setConfirmHandler([](const QString&, const QString&) { return true; });
        const QString node = QStringLiteral("脚本安装便携版Node.js(镜像源)");
        const QString removal = QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)");
        // Finds the buttons anew at each call, because rebuilt pages have new ones and stored
        // pointers would dangle. The list holds the home page's install button and both script
        // buttons, whichever script runs.
        const auto held = [&] {
            return QList<QPushButton*>{shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn")),
                                       shell.button(Page::Dashboard, node), shell.button(Page::Dashboard, removal)};
        };
        // The line as the page stands: its text, or empty while it is hidden.
        const auto hint = [&](Page page, const QString& name = QStringLiteral("scriptWindowHint")) {
            QWidget* line = shell.find<QWidget>(page, name);
            // A missing line gives "(none)", so the checks for an empty string pass only when the
            // line exists and is hidden.
            if (!line) return QStringLiteral("(none)");
            // isVisibleTo asks whether the line would show if its page did. isVisible would be
            // false on the page that is not on display, and both pages are checked at once.
            return line->isVisibleTo(shell.page(page)) ? hintLabel(line)->text() : QString();
        };
        QCOMPARE(hint(Page::Home), QString());
        QCOMPARE(hint(Page::Dashboard), QString());

        shell.ui->switchPage(Page::Dashboard);
        const qsizetype start = shell.ui->logLines.size();
        shell.button(Page::Dashboard, button)->click();
        QTRY_COMPARE_WITH_TIMEOUT(openWindows(sandbox).size(), 1, kWait);
        for (QPushButton* b : held()) {
            // The button is checked for null before it is used, also in the message, so a missing
            // one is reported rather than crashing the test.
            QVERIFY2(b && !b->isEnabled(), qPrintable(b ? b->text() : QStringLiteral("a button is missing")));
            QCOMPARE(b->toolTip(), reason);
        }
        QCOMPARE(hint(Page::Home), reason);
        QCOMPARE(hint(Page::Dashboard), reason);
        QCOMPARE(hint(Page::Dashboard, QStringLiteral("doctorScriptWindowHint")), reason);
        // Also on a page built while the window is open.
        shell.ui->rebuild(Page::Home);
        QCOMPARE(hint(Page::Home), reason);
        QCOMPARE(held().first()->toolTip(), reason);
        // The line sits by the buttons it is about: under the script buttons, under the install button.
        QWidget* dashLine = shell.find<QWidget>(Page::Dashboard, QStringLiteral("scriptWindowHint"));
        QWidget* flow = shell.find<QWidget>(Page::Dashboard, QStringLiteral("installFlow"));
        // Positions are compared only on the home page; for the dashboard, sharing a parent with
        // the button row is enough.
        QCOMPARE(dashLine->parentWidget(), flow->parentWidget());
        shell.ui->switchPage(Page::Home);
        QApplication::processEvents(); // laid out
        QWidget* homeLine = shell.find<QWidget>(Page::Home, QStringLiteral("scriptWindowHint"));
        QWidget* install = shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn"));
        // Both points are mapped to the page's coordinates: the line's top edge must be at or
        // below the button's bottom edge.
        QVERIFY(homeLine->mapTo(shell.page(Page::Home), QPoint(0, 0)).y() >=
                install->mapTo(shell.page(Page::Home), QPoint(0, install->height())).y());

        // Noted before the window closes, so that the wait below can tell the rebuilt home page
        // from this one.
        QWidget* homeBefore = shell.page(Page::Home);
        closeWindow(sandbox, openWindows(sandbox).firstKey());
        // At once, on the pages as they stand, and on those the detection that follows builds.
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->busyWith, kWait);
        QCOMPARE(hint(Page::Home), QString());
        QCOMPARE(hint(Page::Dashboard), QString());
        QTRY_COMPARE_WITH_TIMEOUT(tail(shell.ui->logLines, start).count(QStringLiteral("[提示] 脚本执行完毕，环境状态已刷新")), 1,
                                  kWait);
        // Waits for the last rebuild, so that the checks from here on see the final pages rather
        // than those about to be replaced.
        QTRY_VERIFY(shell.page(Page::Home) != homeBefore); // built a turn after the dashboard
        QCOMPARE(hint(Page::Home), QString());
        QCOMPARE(hint(Page::Dashboard), QString());
        QCOMPARE(hint(Page::Dashboard, QStringLiteral("doctorScriptWindowHint")), QString());
        for (QPushButton* b : held()) {
            QVERIFY(b->isEnabled());
            QVERIFY(b->toolTip().isEmpty());
        }
    }

    void removalDeclinedDoesNothing()
    {
        Sandbox sandbox;
        installFakes(sandbox);
        TempFolder tmp(sandbox, QStringLiteral("tmp"));
        Shell shell;
        int asked = 0;
        setConfirmHandler([&](const QString&, const QString&) {
            ++asked;
            return false;
        });
        // A copy of the whole log, not just its size, so a replaced line would be noticed too.
        const QStringList before = shell.ui->logLines;
        QWidget* dashboard = shell.page(1);
        shell.button(1, QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)"))->click();
        QCOMPARE(asked, 1);
        // A process started by mistake would need a moment to leave its argument file, so the test
        // waits before it looks.
        QTest::qWait(200);
        QCOMPARE(shell.ui->logLines, before);
        QVERIFY(tmp.files().isEmpty());
        QVERIFY(openWindows(sandbox).isEmpty());
        // The same page object shows that no refresh took place.
        QCOMPARE(shell.page(1), dashboard);
    }

    void missingPwshLeavesTheFileAndReportsTheStart()
    {
        Sandbox sandbox;
        // Installs no fakes, because the start has to fail. A pwsh on the machine would really run
        // the scripts, so the test is skipped when one is found.
        if (!lookPath("pwsh").err) QSKIP("a pwsh is on the search path of this machine");
        TempFolder tmp(sandbox, QStringLiteral("tmp"));
        Shell shell;
        setConfirmHandler([](const QString&, const QString&) { return true; });
        QWidget* dashboard = shell.page(1);
        const qsizetype start = shell.ui->logLines.size();
        shell.button(1, QStringLiteral("脚本安装便携版Node.js(镜像源)"))->click();
        // Clicked straight after the failed start, which must have released the operation.
        // Otherwise this button would be disabled and its three lines missing.
        shell.button(1, QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)"))->click();
        QTest::qWait(300);
        const QStringList lines = tail(shell.ui->logLines, start);
        // Two actions with three lines each: preparing, starting and the error. The order shows
        // that the first failure is reported before the second action begins.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QStringLiteral("[操作] 正在准备 Node.js 镜像源安装脚本..."));
        QCOMPARE(lines[1], QStringLiteral("[操作] 启动 Node.js 镜像源安装脚本..."));
        QCOMPARE(lines[3], QStringLiteral("[操作] 正在准备 Quorvane 彻底卸载脚本..."));
        QCOMPARE(lines[4], QStringLiteral("[操作] 启动 Quorvane 彻底卸载脚本..."));
        for (int i : {2, 5})
            QCOMPARE(lines[i], QStringLiteral("[错误] 无法启动脚本: exec: \"pwsh\": executable file not found in $PATH"));
        QCOMPARE(shell.page(1), dashboard); // no refresh
        const QStringList files = tmp.files();
        // The scripts were written before the start failed and are kept, one from each action.
        QCOMPARE(files.size(), 2);
        QVERIFY(files.filter(QRegularExpression(QStringLiteral("^install-node-[0-9]+\\.ps1$"))).size() == 1);
        QVERIFY(files.filter(QRegularExpression(QStringLiteral("^uninstall-qv-[0-9]+\\.ps1$"))).size() == 1);
    }

    void unusableTempFolderStopsBeforeTheStart()
    {
        Sandbox sandbox;
        installFakes(sandbox);
        TempFolder tmp(sandbox, QStringLiteral("tmp"));
        // Replaces the folder set by TempFolder with one that does not exist. TempFolder saved the
        // earlier value when it was created, so its destructor still restores the right one.
        setEnv("TMPDIR", ss(sandbox.path(QStringLiteral("missing"))));
        Shell shell;
        const qsizetype start = shell.ui->logLines.size();
        shell.button(1, QStringLiteral("脚本安装便携版Node.js(镜像源)"))->click();
        const QStringList lines = tail(shell.ui->logLines, start);
        // The line about starting the script must be missing: the action ends when its file cannot
        // be created.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("[操作] 正在准备 Node.js 镜像源安装脚本..."));
        QVERIFY2(lines[1].startsWith(QStringLiteral("[错误] 无法创建临时文件: ")) &&
                     lines[1].contains(sandbox.path(QStringLiteral("missing"))),
                 qPrintable(lines[1]));
        QTest::qWait(200);
        QVERIFY(openWindows(sandbox).isEmpty());
    }
};

// Supplies a main() with the QApplication that widgets need. The moc file has to be included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(DashboardTest)
#include "dashboard_test.moc"
