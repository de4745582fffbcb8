// The dashboard page: links, the environment card, the script actions and the activity log.
#include "pages/dashboard/dashboard.h"
#include "pages/dashboard/script_actions.h"
#include "services/background.h"
#include "services/uithread.h"
#include "theme/theme.h"
#include "ui.h"
#include "widgets/colored_dot.h"
#include "widgets/flowlayout.h"
#include "widgets/log_view.h"
#include "widgets/widgets.h"

#include "quorvane/envcheck.h"
#include "quorvane/urls.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <string_view>

namespace qv {
namespace {

UrlOpener& urlOpener()
{
    static UrlOpener opener;
    return opener;
}

bool openInBrowser(const QUrl& url)
{
    if (urlOpener()) return urlOpener()(url);
    return QDesktopServices::openUrl(url);
}

QString fromView(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

int padding() { return static_cast<int>(currentTheme().Size(SizeRole::Padding)); }

// The detection runs beside the event loop; while it does, every build of the page shows its
// button busy, and the rebuild that ends it shows the button ready again.
void refreshEnvironment(UI& ui)
{
    if (ui.envRefreshing) return;
    ui.envRefreshing = true;
    UI* target = &ui;
    runInBackground(
        ui.window, [] { return CheckEnvironment(); },
        [target](EnvStatus env) {
            target->envRefreshing = false;
            target->envStatus = std::move(env);
            target->appendLog(QStringLiteral("[检测] 环境状态已刷新"));
            target->rebuild(Page::Dashboard);
        });
}

enum class RowEnd { Button, Nothing, Spacer };

QWidget* statusRow(const QString& name, const QString& prefix, bool installed, const QString& value, bool isDark,
                   RowEnd end, QPushButton* button = nullptr)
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
    for (QLabel* l : {prefixLabel, valueLabel}) l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(0);
    pair->addWidget(prefixLabel);
    pair->addWidget(valueLabel);
    box->addLayout(pair);

    if (end == RowEnd::Button || end == RowEnd::Spacer) box->addStretch(1);
    if (end == RowEnd::Button) box->addWidget(button);
    if (end == RowEnd::Nothing) box->setAlignment(Qt::AlignLeft); // nothing after the version
    return row;
}

} // namespace

void setUrlOpener(UrlOpener opener) { urlOpener() = std::move(opener); }

void openURL(UI& ui, const QString& address)
{
    ui.appendLog(QStringLiteral("[操作] 打开 ") + address);
    const QUrl url(address, QUrl::StrictMode);
    if (url.isValid()) openInBrowser(url);
}

void openDownloadPage(UI& ui, const QString& line, const QString& address)
{
    ui.appendLog(line);
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        ui.appendLog(QStringLiteral("[错误] 无法解析 URL: ") + url.errorString());
        return;
    }
    if (!openInBrowser(url))
        ui.appendLog(QStringLiteral("[错误] 无法打开链接: ") + QStringLiteral("系统未能用默认浏览器打开 ") + address);
}

QWidget* UI::buildDashboard()
{
    const int pad = padding();

    // 1. header
    auto* header = new QVBoxLayout;
    QLabel* title = makeLabel(QStringLiteral("Quorvane 自动部署工具"),
                              {.bold = true, .pixelSize = 28, .color = accentColor, .alignment = Qt::AlignCenter});
    title->setObjectName(QStringLiteral("dashTitle"));
    header->addWidget(title);
    header->addWidget(makeLabel(QStringLiteral("一键部署 AI 助手，无需手动配置环境"), {.alignment = Qt::AlignCenter}));

    // 3. links
    auto* site = makeButton(QStringLiteral("访问官网"), QStringLiteral("info"), Importance::High);
    auto* community = makeButton(QStringLiteral("加入社区"), QStringLiteral("person"), Importance::Success);
    auto* guide = makeButton(QStringLiteral("新手必读"), QStringLiteral("help"), Importance::Warning);
    QObject::connect(site, &QPushButton::clicked, site, [this] { openURL(*this, fromView(urls::website)); });
    QObject::connect(community, &QPushButton::clicked, community, [this] { openURL(*this, fromView(urls::repository)); });
    QObject::connect(guide, &QPushButton::clicked, guide, [this] { openURL(*this, fromView(urls::tutorial)); });
    auto* actionBar = new QHBoxLayout;
    actionBar->addWidget(site);
    actionBar->addWidget(community);
    actionBar->addWidget(guide);
    actionBar->addWidget(new QLabel, 1); // keeps the buttons at their own width

    // 5. status title with the refresh button on the right
    auto* refresh = makeButton(QStringLiteral("刷新"), QStringLiteral("refresh"), Importance::Low);
    refresh->setObjectName(QStringLiteral("envRefreshBtn"));
    showBusy(refresh, envRefreshing);
    QObject::connect(refresh, &QPushButton::clicked, refresh, [this, refresh] {
        showBusy(refresh, true);
        refreshEnvironment(*this);
    });
    auto* envTitle = new QHBoxLayout;
    envTitle->addWidget(makeLabel(QStringLiteral("环境状态")));
    envTitle->addStretch(1);
    envTitle->addWidget(refresh);

    // 6. status card
    auto* pwshDownload = makeButton(QStringLiteral("手动下载pwsh"), QStringLiteral("download"), Importance::High);
    auto* nodeDownload = makeButton(QStringLiteral("手动下载Node.js"), QStringLiteral("download"), Importance::High);
    QObject::connect(pwshDownload, &QPushButton::clicked, pwshDownload, [this] {
        openDownloadPage(*this, QStringLiteral("[操作] 打开 PowerShell 下载页..."), fromView(urls::pwshReleases));
    });
    QObject::connect(nodeDownload, &QPushButton::clicked, nodeDownload, [this] {
        openDownloadPage(*this, QStringLiteral("[操作] 打开 Node.js 下载页..."), fromView(urls::nodeDownload));
    });
    const EnvStatus& env = envStatus;
    auto* rows = new QWidget;
    auto* rowBox = new QVBoxLayout(rows);
    rowBox->setContentsMargins(0, 0, 0, 0);
    rowBox->addWidget(statusRow(QStringLiteral("pwsh"), QStringLiteral("pwsh："), env.PwshInstalled, qs(env.PwshVersion),
                                isDark, RowEnd::Button, pwshDownload));
    rowBox->addWidget(statusRow(QStringLiteral("node"), QStringLiteral("Node.js："), env.NodeInstalled,
                                qs(env.NodeVersion), isDark, RowEnd::Button, nodeDownload));
    rowBox->addWidget(statusRow(QStringLiteral("npm"), QStringLiteral("npm："), env.NpmInstalled, qs(env.NpmVersion), isDark,
                                RowEnd::Nothing));
    rowBox->addWidget(statusRow(QStringLiteral("quorvane"), QStringLiteral("Quorvane："), env.QuorvaneInstalled,
                                QStringLiteral("v") + qs(env.QuorvaneVersion), isDark, RowEnd::Spacer));
    QFrame* envCard = makeCard(QString(), QString(), rows);
    envCard->setObjectName(QStringLiteral("envCard"));

    // 8. script actions and notices
    auto* installNode = makeButton(QStringLiteral("脚本安装便携版Node.js(镜像源)"), QStringLiteral("download"),
                                   Importance::Success);
    auto* removeAll = makeButton(QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)"), QStringLiteral("delete"),
                                 Importance::Danger);
    QObject::connect(installNode, &QPushButton::clicked, installNode, [this] { runScriptAction(*this, nodeInstallAction()); });
    QObject::connect(removeAll, &QPushButton::clicked, removeAll, [this] { runScriptAction(*this, removalAction()); });
    auto* installFlow = new QWidget;
    installFlow->setObjectName(QStringLiteral("installFlow"));
    auto* flow = new FlowLayout(6, installFlow);
    flow->addWidget(installNode);
    flow->addWidget(removeAll);

    const QColor noticeColor = isDark ? textSecondary : textSecondaryLight;
    QLabel* notice1 = makeLabel(
        QStringLiteral("使用以上功能的前提是已安装pwsh，否则请手动安装。如果环境变量没有正确刷新，请尝试重启本应用。"),
        {.color = noticeColor});
    QLabel* notice2 = makeLabel(
        QStringLiteral("如果使用脚本或包管理器安装进度卡住，可开启网络工具后重新尝试，或者使用手动安装。"),
        {.color = noticeColor});
    notice1->setObjectName(QStringLiteral("notice1"));
    notice2->setObjectName(QStringLiteral("notice2"));

    auto* installSection = new QVBoxLayout;
    installSection->addWidget(makeLabel(QStringLiteral("安装组件")));
    installSection->addWidget(installFlow);
    installSection->addWidget(new QLabel);
    installSection->addWidget(notice1);
    installSection->addWidget(notice2);

    // The scrolling column.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("dashBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(pad);
    column->addLayout(header);
    column->addWidget(makeSeparator());
    column->addLayout(actionBar);
    column->addWidget(makeSeparator());
    column->addLayout(envTitle);
    column->addWidget(envCard);
    column->addWidget(makeSeparator());
    column->addLayout(installSection);
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("dashScroll"));
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // Scrolls vertically only: the column is never narrower than its content.
    scroll->setMinimumWidth(body->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());

    auto* padded = new QWidget;
    auto* padBox = new QVBoxLayout(padded);
    padBox->setContentsMargins(pad, pad, pad, pad);
    padBox->addWidget(scroll);

    // The activity log, always visible under the column.
    dashboardLog->setMinimumSize(0, 180);
    auto* logBox = new QWidget;
    logBox->setObjectName(QStringLiteral("logBox"));
    auto* logLayout = new QVBoxLayout(logBox);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->addWidget(new QLabel);
    logLayout->addWidget(dashboardLog, 1);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dashboardPage"));
    auto* border = new QVBoxLayout(page);
    border->setContentsMargins(0, 0, 0, 0);
    border->setSpacing(0);
    border->addWidget(padded, 1);
    border->addWidget(logBox);
    return page;
}

} // namespace qv
