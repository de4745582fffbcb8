/*
 * Lays out the main window as a navigation column beside a stack of pages and keeps the two in
 * step. Build fills the stack, with empty widgets for pages put off until later; ensurePage swaps
 * in the real page when it is opened, and buildDeferredPages does so over later turns of the event
 * loop. These swaps and the theme toggle go through rebuildPage, which keeps a page's position.
 * The highlight and the visible page both follow selectedIndex, and Build must have run before
 * pages can be switched.
 */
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

#include <set>

namespace qv {
namespace {

QString rgbaCss(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The rule selects by object name, so the widget needs its name before this call, and children
// with other names keep their look. Each call replaces the widget's whole style sheet.
void fill(QWidget* w, const QColor& color, int radius)
{
    w->setProperty("fill", color);
    w->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; }")
                         .arg(w->objectName(), rgbaCss(color))
                         .arg(radius));
}

} // namespace

// Index serves as the case in buildPage, the position in the page stack and the slot in navButtons
// and navHighlights, so these must change together.
const std::vector<NavItem>& navItems()
{
    static const std::vector<NavItem> items = {
        {QStringLiteral("首页"), QStringLiteral("home"), 0},
        {QStringLiteral("仪表盘 (高级)"), QStringLiteral("grid"), 1},
        {QStringLiteral("模型配置"), QStringLiteral("computer"), 2},
        {QStringLiteral("技能管理"), QStringLiteral("media-play"), 3},
        {QStringLiteral("频道设置"), QStringLiteral("mail-send"), 4},
        {QStringLiteral("日志"), QStringLiteral("document"), 5},
        {QStringLiteral("系统设置"), QStringLiteral("settings"), 6},
    };
    return items;
}

UI::UI(QApplication* app_, QWidget* window_, AppConfig cfg_, EnvStatus env)
    : app(app_), window(window_), cfg(std::move(cfg_)), envStatus(std::move(env))
{
    // A widget can have only one parent, so there are two log views; appendLog writes each line to
    // both.
    logWidget = new LogView;
    dashboardLog = new LogView;
}

UI::~UI()
{
    // Their results would otherwise reach a record that is gone.
    delete speedTest;
    delete registry;
}

QWidget* UI::buildPage(int index)
{
    switch (index) {
    case 0: return buildHome();
    case 1: return buildDashboard();
    case 2: return buildModels();
    case 3: return buildSkills();
    case 4: return buildChannels();
    case 5: return buildLogs();
    default: return buildSettings();
    }
}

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
    // The stack joined the splitter when it was created with it as parent; inserting at 0 puts the
    // sidebar to its left.
    split->insertWidget(0, buildSidebar());
    // Home is what the window shows first; the Logs page writes the log's first line.
    for (int i = 0; i < kPageCount; ++i)
        content->addWidget(deferHiddenPages && i != 0 && i != 5 ? placeholder() : buildPage(i));
    content->setCurrentIndex(0);
    split->setStretchFactor(0, 18);
    split->setStretchFactor(1, 82);
    // A width of 1010 gives 181 and 829: the page side takes the remainder, so rounding loses no
    // pixel. The minimum of 100 keeps both sizes above zero if the window has no width yet.
    const int total = qMax(window->width(), 100);
    split->setSizes({total * 18 / 100, total - total * 18 / 100});
    return split;
}

QWidget* UI::buildSidebar()
{
    auto* bg = new QWidget;
    bg->setObjectName(QStringLiteral("sidebarBg"));
    // A plain QWidget paints a style sheet background only with this attribute.
    bg->setAttribute(Qt::WA_StyledBackground);
    sidebarBg = bg;
    fill(bg, sidebarBgLight, 0);

    auto* title = new QLabel;
    title->setTextFormat(Qt::MarkdownText);
    title->setText(QStringLiteral("# Quorvane\n## 环境助手"));
    title->setWordWrap(true);
    title->setAccessibleName(QStringLiteral("Quorvane 环境助手"));

    const std::set<int> disabledPages = {2, 3, 4};
    // Slots are filled by item index below, and updateNavHighlight uses each one unchecked. So
    // every index under kPageCount needs an entry in navItems, and no entry may lie beyond it.
    navButtons.assign(kPageCount, nullptr);
    navHighlights.assign(kPageCount, nullptr);

    const int pad = static_cast<int>(currentTheme().Size(SizeRole::Padding));
    auto* box = new QVBoxLayout(bg);
    box->setContentsMargins(pad * 2, pad * 2, pad * 2, pad * 2);
    box->setSpacing(pad);
    box->addWidget(title);

    for (const NavItem& item : navItems()) {
        const int k = item.Index;
        const bool soon = disabledPages.count(k) > 0;
        QString text = QStringLiteral("  ") + item.Title;
        if (soon) text += QStringLiteral("  (敬请期待)");
        auto* button = makeButton(text, item.IconName, Importance::Low);
        button->setObjectName(QStringLiteral("nav%1").arg(k));
        QObject::connect(button, &QPushButton::clicked, button, [this, k, soon, title = item.Title] {
            if (soon) {
                appendLog(QStringLiteral("[提示] 「") + title + QStringLiteral("」功能暂不支持"));
                showToast(QStringLiteral("暂不支持"));
                return;
            }
            switchPage(k);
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

    // The label names the theme a click switches to, not the one in use.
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
        // Transparent unless selected, which also clears the highlight of the page just left.
        QColor c(0, 0, 0, 0);
        if (static_cast<int>(i) == selectedIndex) c = isDark ? navSelectedBgDark : navSelectedBg;
        fill(navHighlights[i], c, 8);
    }
}

void UI::ensurePage(int index)
{
    if (content && isPlaceholder(content->widget(index))) rebuildPage(index, buildPage(index));
}

// One page per turn of the event loop, so the window keeps answering meanwhile.
void UI::buildDeferredPages()
{
    // Becomes null when the window is destroyed, so a step still queued then returns before it
    // touches this object.
    QPointer<QWidget> guard(window);
    for (int i = 0; i < kPageCount; ++i) {
        if (!isPlaceholder(content->widget(i))) continue;
        // Each step takes the first page still unbuilt when it runs, not page i. If the user opens
        // page 3 in the meantime, the steps move on to the others and the last one finds nothing
        // to do.
        postToUi([this, guard] {
            if (!guard) return;
            for (int k = 0; k < kPageCount; ++k)
                if (isPlaceholder(content->widget(k))) {
                    ensurePage(k);
                    return;
                }
        });
    }
}

void UI::switchPage(int index)
{
    ensurePage(index);
    // Set before the highlight is refreshed, which reads it.
    selectedIndex = index;
    updateNavHighlight();
    content->setCurrentIndex(index);
}

void UI::rebuildPage(int index, QWidget* page)
{
    QWidget* old = content->widget(index);
    // Has to be read before the insertion shifts positions. With page 0 on display, the old page
    // moves to 1 and stays current; removing it makes the stack show the page after it, so the
    // selected index is set again at the end.
    const bool wasCurrent = content->currentIndex() == index;
    content->insertWidget(index, page);
    if (old) {
        content->removeWidget(old);
        // Deferred because a control on the old page may still be handling the signal that led
        // here.
        old->deleteLater();
    }
    // Only the selected page is ever on display.
    if (index == selectedIndex || wasCurrent) content->setCurrentIndex(selectedIndex);
}

void UI::toggleTheme()
{
    // Flipped first, since the fills below choose their colours by it; the page is rebuilt last,
    // under the theme already applied.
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
    // The qualifier is needed: the member sidebarBg, a widget, hides the colour of the same name.
    fill(sidebarBg, isDark ? qv::sidebarBg : sidebarBgLight, 0);
    updateNavHighlight();
    rebuildPage(selectedIndex, buildPage(selectedIndex));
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
