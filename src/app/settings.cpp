/*
 * Builds the settings page as a scrolling column of three cards: about, configuration folder and
 * npm registry. The card builders return widgets that the page's layouts place, and the button
 * handlers capture pointers to the widgets they read or change. The registry card runs npm through
 * PowerShell and waits for it, both while the card is built and on later clicks. After a
 * successful change it asks npm again, so its label shows npm's answer instead of the selected
 * row.
 */
#include "ui.h"
#include "widgets.h"

#include "quorvane/fsutil.h"
#include "quorvane/process.h"
#include "quorvane/urls.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <array>

namespace qv {
namespace {

struct Mirror {
    QString label;
    // A view owns no text, so what it points at must outlive the static table below.
    std::string_view url;
};

// Option labels and registry addresses, row by row, in the order the selector lists them.
const std::array<Mirror, 4>& npmMirrors()
{
    // Filled once, on the first call. The update handler finds a row by comparing labels, so each
    // label has to be different.
    static const std::array<Mirror, 4> mirrors = {{
        {QStringLiteral("官方 ") + QString::fromUtf8(urls::npmOfficial), urls::npmOfficial},
        {QStringLiteral("淘宝/阿里云 ") + QString::fromUtf8(urls::npmTaobao), urls::npmTaobao},
        {QStringLiteral("腾讯云 ") + QString::fromUtf8(urls::npmTencent), urls::npmTencent},
        {QStringLiteral("华为云 ") + QString::fromUtf8(urls::npmHuawei), urls::npmHuawei},
    }};
    return mirrors;
}

// The program targets Windows, so the folder is shown and opened in Windows form on every build.
std::string windowsJoin(std::string base, const std::string& name)
{
    // Separators are converted before the join: "C:/Users/me" with ".quorvane" gives
    // "C:\Users\me\.quorvane", and a base ending in either slash gets no second one.
    for (char& c : base)
        if (c == '/') c = '\\';
    // Must come before back(), which is undefined on an empty string. The result is then a
    // relative path.
    if (base.empty()) return name;
    if (base.back() != '\\') base += '\\';
    return base + name;
}

QWidget* row(std::initializer_list<QWidget*> widgets)
{
    auto* w = new QWidget;
    auto* box = new QHBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    for (QWidget* x : widgets) box->addWidget(x);
    // The stretch takes the spare width, so the widgets stay together at the left.
    box->addStretch(1);
    return w;
}

// Waits for npm on the UI thread; npm answers in well under a second.
void refreshRegistry(QLabel* currentLabel)
{
    const Output out = runHiddenStdout("pwsh", {"-NoProfile", "-Command", "npm config get registry"});
    // A failed run replaces the previous registry with the reason, so an outdated address does not
    // stay on display.
    if (out.err) currentLabel->setText(QStringLiteral("当前源: 无法获取 (") + qs(out.err.text()) + QStringLiteral(")"));
    else currentLabel->setText(QStringLiteral("当前源: ") + qs(out.bytes));
    // Kept equal to the text, so that a screen reader gets the new answer too.
    currentLabel->setAccessibleName(currentLabel->text());
    currentLabel->update();
}

} // namespace

QWidget* UI::buildSettings()
{
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    const int pad = static_cast<int>(currentTheme().Size(SizeRole::Padding));
    outer->setContentsMargins(pad, pad, pad, pad);
    outer->addWidget(makeLabel(QStringLiteral("系统设置"), {.bold = true}));
    outer->addWidget(makeSeparator());

    auto* cards = new QWidget;
    auto* list = new QVBoxLayout(cards);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(pad);
    list->addWidget(buildAboutCard());
    list->addWidget(buildConfigDirCard());
    list->addWidget(buildMirrorCard());
    // Keeps the cards at the top when the window is taller than they are.
    list->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // Lets the cards follow the width of the viewport. With the horizontal bar switched off below,
    // content wider than the viewport would be cut off with no bar to reach it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(cards);

    auto* centre = new QWidget;
    auto* inner = new QVBoxLayout(centre);
    const int innerPad = static_cast<int>(currentTheme().Size(SizeRole::InnerPadding));
    inner->setContentsMargins(innerPad, innerPad, innerPad, innerPad);
    inner->addWidget(scroll);
    // The stretch factor gives the scroll area the height left over by the title and separator.
    outer->addWidget(centre, 1);
    return page;
}

QWidget* UI::buildAboutCard()
{
    auto* visit = makeButton(QStringLiteral("访问官网"), QStringLiteral("info"), Importance::High);
    visit->setObjectName(QStringLiteral("visitToolkit"));
    QObject::connect(visit, &QPushButton::clicked, visit, [] {
        // Strict mode rejects a malformed address instead of repairing it; the click then does
        // nothing.
        const QUrl url(QString::fromUtf8(urls::toolkitProject), QUrl::StrictMode);
        if (url.isValid()) QDesktopServices::openUrl(url);
    });

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(makeLabel(QStringLiteral("版本: v0.1.2")));
    box->addWidget(makeLabel(QStringLiteral("Quorvane 环境助手 - 一键部署 AI 助手，无需手动配置环境"), {.wrap = true}));
    auto* builtWith = makeLabel(QStringLiteral("基于 Qt GUI 框架构建"), {.italic = true});
    builtWith->setObjectName(QStringLiteral("builtWith"));
    box->addWidget(builtWith);
    box->addWidget(row({visit, new QLabel}));
    return makeCard(QStringLiteral("关于"), QString(), content);
}

QWidget* UI::buildConfigDirCard()
{
    std::string configDir = cfg.Settings.ConfigDir;
    // Without a configured folder the default lies under the user profile; if USERPROFILE is unset
    // too, only the relative ".quorvane" is left. A configured path is used as written, its
    // slashes unchanged.
    if (configDir.empty()) configDir = windowsJoin(getEnv("USERPROFILE").value_or(""), ".quorvane");

    auto* label = makeLabel(QStringLiteral("配置目录: ") + qs(configDir), {.wrap = true});
    label->setObjectName(QStringLiteral("configDirLabel"));

    auto* open = makeButton(QStringLiteral("打开"), QStringLiteral("folder-open"), Importance::High);
    open->setObjectName(QStringLiteral("openConfigDir"));
    // The path is captured by value, so the button opens the folder named on the label even if the
    // setting changes before the page is rebuilt.
    QObject::connect(open, &QPushButton::clicked, open, [this, configDir] {
        if (Error err = startDetached("explorer", {configDir}))
            appendLog(QStringLiteral("[设置] 无法打开目录: ") + qs(err.text()));
    });

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(label);
    box->addWidget(row({open, new QLabel}));
    return makeCard(QStringLiteral("配置目录"), QString(), content);
}

QWidget* UI::buildMirrorCard()
{
    auto* currentLabel = makeLabel(QStringLiteral("当前源: 检测中..."));
    currentLabel->setObjectName(QStringLiteral("currentLabel"));
    // Clips a long answer instead of widening the page.
    currentLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    currentLabel->setMinimumWidth(1);

    auto* refreshBtn = makeButton(QStringLiteral("刷新"), QStringLiteral("refresh"), Importance::Low);
    refreshBtn->setObjectName(QStringLiteral("refreshBtn"));
    // The button is the connection's context object, so the handler is disconnected when the
    // button is destroyed.
    QObject::connect(refreshBtn, &QPushButton::clicked, refreshBtn, [currentLabel] { refreshRegistry(currentLabel); });

    // Runs before the card is returned, so the page first appears with npm's answer or the failure
    // in place of the initial text.
    refreshRegistry(currentLabel);

    auto* npmSelect = new QComboBox;
    npmSelect->setObjectName(QStringLiteral("npmSelect"));
    npmSelect->setAccessibleName(QStringLiteral("选择镜像源"));
    for (const Mirror& m : npmMirrors()) npmSelect->addItem(m.label);
    npmSelect->setPlaceholderText(QStringLiteral("请选择..."));
    // Adding the first item to an empty combo box selects it. Resetting the index shows the
    // placeholder and makes the user choose before an update can run.
    npmSelect->setCurrentIndex(-1);

    auto* updateBtn = makeButton(QStringLiteral("更新"), QStringLiteral("confirm"), Importance::High);
    updateBtn->setObjectName(QStringLiteral("updateBtn"));
    QObject::connect(updateBtn, &QPushButton::clicked, updateBtn, [this, npmSelect, currentLabel] {
        // Tested before the selection, so without npm the user is told about that first and no
        // command is started.
        if (!envStatus.NpmInstalled) {
            appendLog(QStringLiteral("[设置] npm 未安装，无法更新镜像源"));
            showToast(QStringLiteral("✖ npm 未安装"));
            return;
        }
        // With nothing selected this is an empty string, which equals no label; mirror then stays
        // null and the handler stops below.
        const QString chosen = npmSelect->currentIndex() < 0 ? QString() : npmSelect->currentText();
        // Points into the static table, so it remains valid after the loop.
        const Mirror* mirror = nullptr;
        for (const Mirror& m : npmMirrors())
            if (m.label == chosen) mirror = &m;
        if (!mirror) {
            appendLog(QStringLiteral("[设置] 请先选择一个镜像源"));
            return;
        }
        // Copied into a std::string because the command below is joined with +.
        const std::string url(mirror->url);
        appendLog(QStringLiteral("[设置] 执行: npm config set registry ") + qs(url));
        const Output out = runHidden("pwsh", {"-NoProfile", "-Command", "npm config set registry " + url});
        if (out.err) {
            appendLog(QStringLiteral("[设置] 设置失败: ") + qs(out.err.text()));
            // Leaves the label as it was, since a failed command gives no new registry to show.
            return;
        }
        appendLog(QStringLiteral("[设置] 设置成功: ") + qs(out.bytes));
        // Has to follow the set command, or the label would still show the registry used before.
        // The toast appears only after this second wait.
        refreshRegistry(currentLabel);
        showToast(QStringLiteral("✔ 已更新"));
    });

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    // The label gets all spare width, which keeps the refresh button at the right edge.
    top->addWidget(currentLabel, 1);
    top->addWidget(refreshBtn);
    box->addLayout(top);
    box->addWidget(makeSeparator());
    box->addWidget(makeLabel(QStringLiteral("选择镜像源")));
    auto* choose = new QHBoxLayout;
    choose->addWidget(npmSelect, 1);
    choose->addWidget(updateBtn);
    box->addLayout(choose);
    return makeCard(QStringLiteral("npm 镜像源"), QString(), content);
}

} // namespace qv
