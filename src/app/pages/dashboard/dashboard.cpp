// The dashboard page: links, the environment card, the script actions and the activity log.
#include "pages/dashboard/dashboard.h"
#include "pages/dashboard/doctor.h"
#include "shell/startup_probe.h"
#include "pages/dashboard/script_actions.h"
#include "services/background.h"
#include "theme/theme.h"
#include "ui.h"
#include "widgets/colored_dot.h"
#include "widgets/flowlayout.h"
#include "widgets/log_view.h"
#include "widgets/widgets.h"

#include "core/checks/doctor.h"
#include "core/checks/envcheck.h"
#include "core/common/urls.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <string_view>

namespace qv {
namespace {

// Kept as a function-local static, so the opener exists from its first use on and starts out
// empty. Returning a reference lets setUrlOpener assign through the same function that the readers
// call.
UrlOpener& urlOpener()
{
    static UrlOpener opener;
    return opener;
}

// A replacement opener takes the whole request and its answer is passed on unchanged; only when
// none is set does the system's own handler get the address. Header links and download pages both
// end here, so one replacement covers both.
bool openInBrowser(const QUrl& url)
{
    if (urlOpener()) return urlOpener()(url);
    return QDesktopServices::openUrl(url);
}

// A string_view need not end in a zero byte, so the length goes along with the pointer.
QString fromView(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The detection runs beside the event loop; while it does, every build of the page shows its
// button busy, and the rebuild that ends it shows the button ready again.
void refreshEnvironment(UI& ui)
{
    // The flag lives in the UI and not in the button, because each rebuild replaces the button. A
    // second click, or a click on a page built in the meantime, finds it still set and starts no
    // second detection.
    if (ui.envRefreshing) return;
    ui.envRefreshing = true;
    followStoredPath();
    UI* target = &ui;
    runInBackground(
        ui.window, [] { return CheckEnvironment(); },
        [target](EnvStatus env) {
            // Cleared before the rebuild, since envTitle reads the flag while it builds: in the
            // other order the new button would come up busy, with no later rebuild here to free
            // it.
            target->envRefreshing = false;
            // The result is handed over before the page is built again, because envCard draws from
            // ui.envStatus. env is moved from here and must not be read further down.
            target->takeDetection(std::move(env));
            target->appendLog(QStringLiteral("[检测] 环境状态已刷新"));
            target->rebuild(Page::Dashboard);
            // The home page shows Quorvane's state too; a turn of its own keeps each short.
            postToWindow(target->window, [target] { target->rebuild(Page::Home); });
            target->lookUpLatest();
        });
}

// What closes a status row. Button puts a stretch and then the widget, which pushes it to the
// right edge; Spacer puts the stretch alone; Nothing adds no item and aligns the row to the left.
// Button requires a widget to be passed to statusRow, whose default is null.
enum class RowEnd { Button, Nothing, Spacer };

// The dot and the value share one colour, green when installed and the accent colour when not. For
// a missing program the value passed in is ignored: with an empty version the caller's "v" +
// version would be a bare "v", and the row shows 未安装 in its place.
QWidget* statusRow(const QString& name, const QString& prefix, bool installed, const QString& value, bool isDark,
                   RowEnd end, QWidget* button = nullptr)
{
    const QColor status = installed ? mildGreenColor : accentColor;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("row_") + name);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);

    QWidget* dot = coloredDot(status);
    dot->setObjectName(QStringLiteral("dot"));
    box->addWidget(dot, 0, Qt::AlignVCenter);

    QLabel* prefixLabel = makeLabel(prefix, {.bold = true, .pixelSize = 14, .color = isDark ? textPrimary : textPrimaryLight});
    prefixLabel->setObjectName(QStringLiteral("prefix"));
    QLabel* valueLabel = makeLabel(installed ? value : QStringLiteral("未安装"), {.bold = true, .pixelSize = 14, .color = status});
    valueLabel->setObjectName(QStringLiteral("value"));
    // A fixed width policy keeps both labels as wide as their text, so spare width goes to the
    // stretch and the value stays right behind its prefix.
    for (QLabel* l : {prefixLabel, valueLabel}) l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // A layout of its own without spacing makes prefix and value read as one text, while the outer
    // box keeps its gap after the dot.
    auto* pair = new QHBoxLayout;
    pair->setSpacing(0);
    pair->addWidget(prefixLabel);
    pair->addWidget(valueLabel);
    box->addLayout(pair);

    // The stretch has to go in before the button, as it takes up the room between the version and
    // the right edge.
    if (end == RowEnd::Button || end == RowEnd::Spacer) box->addStretch(1);
    if (end == RowEnd::Button) box->addWidget(button);
    if (end == RowEnd::Nothing) box->setAlignment(Qt::AlignLeft); // nothing after the version
    return row;
}

QVBoxLayout* header()
{
    auto* box = new QVBoxLayout;
    QLabel* title = makeLabel(QStringLiteral("Quorvane 自动部署工具"),
                              {.bold = true, .pixelSize = 28, .color = accentColor, .alignment = Qt::AlignCenter});
    title->setObjectName(QStringLiteral("dashTitle"));
    box->addWidget(title);
    box->addWidget(makeLabel(QStringLiteral("一键部署 AI 助手，无需手动配置环境"), {.alignment = Qt::AlignCenter}));
    return box;
}

QHBoxLayout* linkBar(UI& ui)
{
    auto* site = makeButton(QStringLiteral("访问官网"), QStringLiteral("info"), Importance::High);
    auto* community = makeButton(QStringLiteral("加入社区"), QStringLiteral("person"), Importance::Success);
    auto* guide = makeButton(QStringLiteral("新手必读"), QStringLiteral("help"), Importance::Warning);
    // The button is also the context object of its connection, so the handler goes away with the
    // button when the page is rebuilt. ui is captured by reference and has to outlive the page.
    QObject::connect(site, &QPushButton::clicked, site, [&ui] { openURL(ui, fromView(urls::website)); });
    QObject::connect(community, &QPushButton::clicked, community, [&ui] { openURL(ui, fromView(urls::repository)); });
    QObject::connect(guide, &QPushButton::clicked, guide, [&ui] { openURL(ui, fromView(urls::tutorial)); });
    auto* bar = new QHBoxLayout;
    bar->addWidget(site);
    bar->addWidget(community);
    bar->addWidget(guide);
    bar->addWidget(new QLabel, 1); // keeps the buttons at their own width
    return bar;
}

// "环境状态" with the refresh button on the right.
QHBoxLayout* envTitle(UI& ui)
{
    auto* refresh = makeButton(QStringLiteral("刷新"), QStringLiteral("refresh"), Importance::Low);
    refresh->setObjectName(QStringLiteral("envRefreshBtn"));
    // Covers a page that is built while a detection is already under way; the click handler below
    // covers the button that is on screen when the detection starts.
    showBusy(refresh, ui.envRefreshing);
    QObject::connect(refresh, &QPushButton::clicked, refresh, [&ui, refresh] {
        // refreshEnvironment rebuilds nothing until its result is in, so the clicked button is
        // turned busy here by hand. The rebuild at the end then puts a ready one in its place.
        showBusy(refresh, true);
        refreshEnvironment(ui);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(makeLabel(QStringLiteral("环境状态")));
    row->addStretch(1);
    row->addWidget(refresh);
    return row;
}

QFrame* envCard(UI& ui)
{
    auto* pwshDownload = makeButton(QStringLiteral("手动下载pwsh"), QStringLiteral("download"), Importance::High);
    auto* nodeDownload = makeButton(QStringLiteral("手动下载Node.js"), QStringLiteral("download"), Importance::High);
    QObject::connect(pwshDownload, &QPushButton::clicked, pwshDownload, [&ui] {
        openDownloadPage(ui, QStringLiteral("[操作] 打开 PowerShell 下载页..."), fromView(urls::pwshReleases));
    });
    QObject::connect(nodeDownload, &QPushButton::clicked, nodeDownload, [&ui] {
        openDownloadPage(ui, QStringLiteral("[操作] 打开 Node.js 下载页..."), fromView(urls::nodeDownload));
    });
    // The card is a snapshot: versions and theme are read once, while the rows are built, and
    // nothing in it is bound to later changes. That is why refreshEnvironment rebuilds the page
    // after a detection.
    const EnvStatus& env = ui.envStatus;
    const bool dark = ui.isDark;
    auto* rows = new QWidget;
    auto* rowBox = new QVBoxLayout(rows);
    rowBox->setContentsMargins(0, 0, 0, 0);
    rowBox->addWidget(statusRow(QStringLiteral("pwsh"), QStringLiteral("pwsh："), env.PwshInstalled, qs(env.PwshVersion),
                                dark, RowEnd::Button, pwshDownload));
    rowBox->addWidget(statusRow(QStringLiteral("node"), QStringLiteral("Node.js："), env.NodeInstalled,
                                qs(env.NodeVersion), dark, RowEnd::Button, nodeDownload));
    rowBox->addWidget(statusRow(QStringLiteral("npm"), QStringLiteral("npm："), env.NpmInstalled, qs(env.NpmVersion), dark,
                                RowEnd::Nothing));
    // The offer may be null. The row then ends in Spacer instead of Button, which keeps the null
    // widget away from addWidget and leaves the row laid out as before.
    QWidget* offer = ui.buildUpdateOffer(true);
    rowBox->addWidget(statusRow(QStringLiteral("quorvane"), QStringLiteral("Quorvane："), env.QuorvaneInstalled,
                                QStringLiteral("v") + qs(env.QuorvaneVersion), dark, offer ? RowEnd::Button : RowEnd::Spacer,
                                offer));
    QFrame* card = makeCard(QString(), QString(), rows);
    card->setObjectName(QStringLiteral("envCard"));
    return card;
}

// The two script actions and the notices under them.
QVBoxLayout* installSection(UI& ui)
{
    auto* installNode = makeButton(QStringLiteral("脚本安装便携版Node.js(镜像源)"), QStringLiteral("download"),
                                   Importance::Success);
    auto* removeAll = makeButton(QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)"), QStringLiteral("delete"),
                                 Importance::Danger);
    QObject::connect(installNode, &QPushButton::clicked, installNode, [&ui] { runScriptAction(ui, nodeInstallAction()); });
    QObject::connect(removeAll, &QPushButton::clicked, removeAll, [&ui] { runScriptAction(ui, removalAction()); });
    ui.guardOperationButton(installNode);
    ui.guardOperationButton(removeAll);
    auto* installFlow = new QWidget;
    installFlow->setObjectName(QStringLiteral("installFlow"));
    // The two labels are long, so they stand in a flow layout, which can move the second button to
    // a line of its own when the window is narrow.
    auto* flow = new FlowLayout(6, installFlow);
    flow->addWidget(installNode);
    flow->addWidget(removeAll);

    const QColor noticeColor = ui.isDark ? textSecondary : textSecondaryLight;
    QLabel* notice1 = makeLabel(
        QStringLiteral("使用以上功能的前提是已安装pwsh，否则请手动安装。如果环境变量没有正确刷新，请尝试重启本应用。"),
        {.color = noticeColor});
    QLabel* notice2 = makeLabel(
        QStringLiteral("如果使用脚本或包管理器安装进度卡住，可开启网络工具后重新尝试，或者使用手动安装。"),
        {.color = noticeColor});
    notice1->setObjectName(QStringLiteral("notice1"));
    notice2->setObjectName(QStringLiteral("notice2"));

    auto* section = new QVBoxLayout;
    section->addWidget(makeLabel(QStringLiteral("安装组件")));
    section->addWidget(installFlow);
    section->addWidget(ui.scriptWindowHint()); // hidden but while a script's window is open
    section->addWidget(new QLabel);
    section->addWidget(notice1);
    section->addWidget(notice2);
    return section;
}

// The activity log, always visible under the column.
QWidget* logBox(LogView* log)
{
    // The padded column above has the stretch in the page's outer layout and the log box has none,
    // so this minimum height is what keeps room for the log.
    log->setMinimumSize(0, 180);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("logBox"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel);
    // Adding the view to this layout also makes the new box its parent. A view kept from an
    // earlier page is thereby taken out of that page before the page is deleted.
    layout->addWidget(log, 1);
    return box;
}

} // namespace

// The replacement holds for the whole process and stays until the next call; an empty function
// brings the desktop's handler back through the test in openInBrowser.
void setUrlOpener(UrlOpener opener) { urlOpener() = std::move(opener); }

void openURL(UI& ui, const QString& address)
{
    ui.appendLog(QStringLiteral("[操作] 打开 ") + address);
    // Strict mode turns a malformed address down, where Qt's default mode would try to repair it.
    // The address was logged before this, so the log shows the request even when nothing opens.
    const QUrl url(address, QUrl::StrictMode);
    if (url.isValid()) openInBrowser(url);
}

void openDownloadPage(UI& ui, const QString& line, const QString& address)
{
    // Logged first in every case; after it at most one error line follows, for the parse or for
    // the opening, never both.
    ui.appendLog(line);
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        ui.appendLog(QStringLiteral("[错误] 无法解析 URL: ") + url.errorString());
        return;
    }
    // The address is repeated in the message so that the user can copy it from the log into a
    // browser by hand.
    if (!openInBrowser(url))
        ui.appendLog(QStringLiteral("[错误] 无法打开链接: ") + QStringLiteral("系统未能用默认浏览器打开 ") + address);
}

QWidget* UI::buildDashboard()
{
    const int pad = padding();
    // The frame first and the column's content last (see setUpScrollColumn).
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dashboardPage"));
    auto* border = new QVBoxLayout(page);
    border->setContentsMargins(0, 0, 0, 0);
    border->setSpacing(0);
    auto* padded = new QWidget;
    auto* padBox = new QVBoxLayout(padded);
    padBox->setContentsMargins(pad, pad, pad, pad);
    // The stretch gives the scrolling column all the height that the log box below does not need.
    border->addWidget(padded, 1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("dashScroll"));
    padBox->addWidget(scroll);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("dashBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(pad);
    column->addLayout(header());
    column->addWidget(makeSeparator());
    column->addLayout(linkBar(*this));
    column->addWidget(makeSeparator());
    column->addLayout(envTitle(*this));
    column->addWidget(envCard(*this));
    // Why the last update failed, under the row that offers it.
    if (QWidget* notice = buildFailureNotice(true)) column->addWidget(notice);
    column->addWidget(doctorSection(*this));
    tracePhase("doctor section");
    column->addWidget(makeSeparator());
    column->addLayout(installSection(*this));
    column->addStretch(1);

    setUpScrollColumn(scroll, body, true);
    // Last, so that Tab reaches the log after the column's controls.
    if (!dashboardLog) { // a rebuilt page takes the view over from the page it replaces
        // Created by the first build only and filled from the lines kept so far, so that messages
        // logged before the page existed show up too. Later builds skip this and reuse the view
        // with its content.
        dashboardLog = new LogView;
        dashboardLog->setLines(logLines);
    }
    border->addWidget(logBox(dashboardLog));
    return page;
}

} // namespace qv
