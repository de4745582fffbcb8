// The settings page: the about card, the configuration folder and the npm registry card
// (mirror_card.cpp).
#include "ui.h"
#include "widgets/widgets.h"

#include "core/common/urls.h"
#include "core/common/version.h"
#include "core/process/process.h"
#include "core/system/fsutil.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace qv {
namespace {

// The program targets Windows, so the folder is shown and opened in Windows form on every build.
std::string windowsJoin(std::string base, const std::string& name)
{
    // Joins with exactly one backslash: "C:/Users/me" and ".quorvane" give
    // "C:\Users\me\.quorvane", and a base already ending in a slash gets no second one.
    for (char& c : base)
        if (c == '/') c = '\\';
    // Must come before back(), which is undefined on an empty string. It also keeps the name from
    // turning into a path at the drive's root.
    if (base.empty()) return name;
    if (base.back() != '\\') base += '\\';
    return base + name;
}

// Lays the widgets out from left to right and makes them children of the returned one. The stretch
// at the end takes the spare width, so buttons keep their natural size at the left.
QWidget* row(std::initializer_list<QWidget*> widgets)
{
    auto* w = new QWidget;
    auto* box = new QHBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    for (QWidget* x : widgets) box->addWidget(x);
    box->addStretch(1);
    return w;
}

} // namespace

// Builds a fresh page on each call and returns it without a parent, so the caller takes it over.
// Building has a side effect: buildMirrorCard() may ask npm for its registry.
QWidget* UI::buildSettings()
{
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    const int pad = padding();
    outer->setContentsMargins(pad, pad, pad, pad);
    outer->addWidget(makeLabel(QStringLiteral("系统设置"), {.bold = true}));
    outer->addWidget(makeSeparator());

    // The frame first and the column's content last (see setUpScrollColumn).
    auto* centre = new QWidget;
    auto* inner = new QVBoxLayout(centre);
    const int innerPad = static_cast<int>(currentTheme().Size(SizeRole::InnerPadding));
    inner->setContentsMargins(innerPad, innerPad, innerPad, innerPad);
    // The only entry with a stretch factor, so the scroll area inside gets the height that the
    // title and separator leave.
    outer->addWidget(centre, 1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    inner->addWidget(scroll);

    auto* cards = new QWidget;
    auto* list = new QVBoxLayout(cards);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(pad);
    list->addWidget(buildAboutCard());
    list->addWidget(buildConfigDirCard());
    list->addWidget(buildMirrorCard());
    // Takes up the height left below the last card, so that the cards stay together at the top
    // instead of spreading out on a tall window.
    list->addStretch(1);
    setUpScrollColumn(scroll, cards);
    return page;
}

QWidget* UI::buildAboutCard()
{
    auto* visit = makeButton(QStringLiteral("访问官网"), QStringLiteral("info"), Importance::High);
    visit->setObjectName(QStringLiteral("visitToolkit"));
    QObject::connect(visit, &QPushButton::clicked, visit, [] {
        // Strict parsing turns a malformed address into an invalid QUrl instead of repairing it,
        // and the click then does nothing.
        const QUrl url(QString::fromUtf8(urls::toolkitProject), QUrl::StrictMode);
        if (url.isValid()) QDesktopServices::openUrl(url);
    });

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    // QV_VERSION has to be a macro for a string literal: the compiler joins it to the text before
    // it, which a variable would not allow.
    box->addWidget(makeLabel(QStringLiteral("版本: v" QV_VERSION)));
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
    // A configured folder is used as written. Otherwise the path is built from the user's profile,
    // and if USERPROFILE is not set just ".quorvane" remains, a relative path.
    if (configDir.empty()) configDir = windowsJoin(getEnv("USERPROFILE").value_or(""), ".quorvane");

    auto* label = makeLabel(QStringLiteral("配置目录: ") + qs(configDir), {.wrap = true});
    label->setObjectName(QStringLiteral("configDirLabel"));

    auto* open = makeButton(QStringLiteral("打开"), QStringLiteral("folder-open"), Importance::High);
    open->setObjectName(QStringLiteral("openConfigDir"));
    // The handler keeps its own copy of the path, so it opens the folder that the label shows,
    // even if the configuration changes before the page is built again.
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

} // namespace qv
