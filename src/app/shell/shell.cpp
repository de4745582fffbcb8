#include "logs.h"
#include "npm_registry.h"
#include "speedtest.h"
#include "theme.h"
#include "toast.h"
#include "ui.h"
#include "uithread.h"
#include "widgets.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>


namespace qv {
namespace {

QString rgbaCss(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void fill(QWidget* w, const QColor& color, int radius)
{
    w->setProperty("fill", color);
    w->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; }")
                         .arg(w->objectName(), rgbaCss(color))
                         .arg(radius));
}

} // namespace

const std::vector<NavItem>& navItems()
{
    static const std::vector<NavItem> items = {
        {Page::Home, QStringLiteral("首页"), QStringLiteral("home"), &UI::buildHome, false},
        {Page::Dashboard, QStringLiteral("仪表盘 (高级)"), QStringLiteral("grid"), &UI::buildDashboard, false},
        {Page::Models, QStringLiteral("模型配置"), QStringLiteral("computer"), &UI::buildModels, true},
        {Page::Skills, QStringLiteral("技能管理"), QStringLiteral("media-play"), &UI::buildSkills, true},
        {Page::Channels, QStringLiteral("频道设置"), QStringLiteral("mail-send"), &UI::buildChannels, true},
        {Page::Logs, QStringLiteral("日志"), QStringLiteral("document"), &UI::buildLogs, false},
        {Page::Settings, QStringLiteral("系统设置"), QStringLiteral("settings"), &UI::buildSettings, false},
    };
    return items;
}

UI::UI(QApplication* app_, QWidget* window_, AppConfig cfg_, EnvStatus env)
    : app(app_), window(window_), cfg(std::move(cfg_)), envStatus(std::move(env))
{
    logWidget = new LogView;
    dashboardLog = new LogView;
}

UI::~UI()
{
    // Their results would otherwise reach a record that is gone.
    delete speedTest;
    delete registry;
}

QWidget* UI::buildPage(Page page) { return (this->*navItems()[static_cast<std::size_t>(pageIndex(page))].Build)(); }

void UI::rebuild(Page page) { rebuildPage(pageIndex(page), buildPage(page)); }

namespace {

// Stands in the page stack for a page that is not built yet.
bool isPlaceholder(const QWidget* page) { return page && page->property("deferredPage").toBool(); }

QWidget* placeholder()
{
    auto* w = new QWidget;
    w->setProperty("deferredPage", true);
    return w;
}

} // namespace

QWidget* UI::Build()
{
    // The frame is made inside the window first and each part is added to it once finished: a
    // finished part that moves under a new parent is styled again, with everything in it.
    auto* split = new QSplitter(Qt::Horizontal, window);
    split->setObjectName(QStringLiteral("split"));
    split->setChildrenCollapsible(false);
    content = new QStackedWidget(split);
    content->setObjectName(QStringLiteral("pages"));
    split->insertWidget(0, buildSidebar());
    // Home is what the window shows first; the Logs page writes the log's first line.
    for (const NavItem& item : navItems()) {
        const bool later = deferHiddenPages && item.Index != Page::Home && item.Index != Page::Logs;
        content->addWidget(later ? placeholder() : buildPage(item.Index));
    }
    content->setCurrentIndex(pageIndex(Page::Home));
    split->setStretchFactor(0, 18);
    split->setStretchFactor(1, 82);
    const int total = qMax(window->width(), 100);
    split->setSizes({total * 18 / 100, total - total * 18 / 100});
    return split;
}

QWidget* UI::buildSidebar()
{
    auto* bg = new QWidget;
    bg->setObjectName(QStringLiteral("sidebarBg"));
    bg->setAttribute(Qt::WA_StyledBackground);
    sidebarBg = bg;
    fill(bg, sidebarBgLight, 0);

    auto* title = new QLabel;
    title->setTextFormat(Qt::MarkdownText);
    title->setText(QStringLiteral("# Quorvane\n## 环境助手"));
    title->setWordWrap(true);
    title->setAccessibleName(QStringLiteral("Quorvane 环境助手"));

    navButtons.assign(kPageCount, nullptr);
    navHighlights.assign(kPageCount, nullptr);

    const int pad = static_cast<int>(currentTheme().Size(SizeRole::Padding));
    auto* box = new QVBoxLayout(bg);
    box->setContentsMargins(pad * 2, pad * 2, pad * 2, pad * 2);
    box->setSpacing(pad);
    box->addWidget(title);

    for (const NavItem& item : navItems()) {
        const Page target = item.Index;
        const int k = pageIndex(target);
        const bool soon = item.ComingSoon;
        QString text = QStringLiteral("  ") + item.Title;
        if (soon) text += QStringLiteral("  (敬请期待)");
        auto* button = makeButton(text, item.IconName, Importance::Low);
        button->setObjectName(QStringLiteral("nav%1").arg(k));
        QObject::connect(button, &QPushButton::clicked, button, [this, target, soon, title = item.Title] {
            if (soon) {
                appendLog(QStringLiteral("[提示] 「") + title + QStringLiteral("」功能暂不支持"));
                showToast(QStringLiteral("暂不支持"));
                return;
            }
            switchPage(target);
        });

        auto* highlight = new QFrame;
        highlight->setObjectName(QStringLiteral("navHighlight%1").arg(k));
        auto* hl = new QVBoxLayout(highlight);
        hl->setContentsMargins(0, 0, 0, 0);
        hl->addWidget(button);
        navButtons[static_cast<std::size_t>(k)] = button;
        navHighlights[static_cast<std::size_t>(k)] = highlight;
        box->addWidget(highlight);
    }
    updateNavHighlight();

    themeToggle = makeButton(QStringLiteral(" 深色模式"), QStringLiteral("eye-off"), Importance::Low);
    themeToggle->setObjectName(QStringLiteral("themeToggle"));
    QObject::connect(themeToggle, &QPushButton::clicked, themeToggle, [this] { toggleTheme(); });
    box->addWidget(themeToggle);
    box->addStretch(1);
    return bg;
}

void UI::updateNavHighlight()
{
    for (std::size_t i = 0; i < navButtons.size(); ++i) {
        QColor c(0, 0, 0, 0);
        if (static_cast<int>(i) == selectedIndex) c = isDark ? navSelectedBgDark : navSelectedBg;
        fill(navHighlights[i], c, 8);
    }
}

void UI::ensurePage(Page page)
{
    if (content && isPlaceholder(content->widget(pageIndex(page)))) rebuild(page);
}

// One page per turn of the event loop, so the window keeps answering meanwhile.
void UI::buildDeferredPages()
{
    QPointer<QWidget> guard(window);
    for (const NavItem& item : navItems()) {
        if (!isPlaceholder(content->widget(pageIndex(item.Index)))) continue;
        postToUi([this, guard] {
            if (!guard) return;
            for (const NavItem& next : navItems())
                if (isPlaceholder(content->widget(pageIndex(next.Index)))) {
                    ensurePage(next.Index);
                    return;
                }
        });
    }
}

void UI::switchPage(Page page)
{
    ensurePage(page);
    selectedIndex = pageIndex(page);
    updateNavHighlight();
    content->setCurrentIndex(selectedIndex);
}

void UI::rebuildPage(int index, QWidget* page)
{
    QWidget* old = content->widget(index);
    const bool wasCurrent = content->currentIndex() == index;
    content->insertWidget(index, page);
    if (old) {
        content->removeWidget(old);
        old->deleteLater();
    }
    // Only the selected page is ever on display.
    if (index == selectedIndex || wasCurrent) content->setCurrentIndex(selectedIndex);
}

void UI::toggleTheme()
{
    isDark = !isDark;
    if (!isDark) {
        themeToggle->setText(QStringLiteral(" 深色模式"));
        themeToggle->setProperty("iconName", QStringLiteral("eye-off"));
        applyTheme(*app, QuorvaneTheme{ThemeVariant::Light});
    } else {
        themeToggle->setText(QStringLiteral(" 浅色模式"));
        themeToggle->setProperty("iconName", QStringLiteral("eye"));
        applyTheme(*app, QuorvaneTheme{ThemeVariant::Dark});
    }
    themeToggle->setAccessibleName(themeToggle->text().trimmed());
    setImportance(themeToggle, Importance::Low); // picks up the new icon
    fill(sidebarBg, isDark ? qv::sidebarBg : sidebarBgLight, 0);
    updateNavHighlight();
    rebuild(static_cast<Page>(selectedIndex));
}

void UI::appendLog(const QString& text)
{
    logLines.append(text);
    if (logWidget) logWidget->appendLine(text);
    if (dashboardLog) dashboardLog->appendLine(text);
}

void UI::showToast(const QString& text)
{
    new Toast(text, window);
}

} // namespace qv
