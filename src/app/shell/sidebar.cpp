// The navigation table, the sidebar built from it and the theme switch at its foot.
#include "theme/theme.h"
#include "ui.h"
#include "widgets/widgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {
namespace {

// A background painted as the style sheet would paint `background` with `border-radius`, the same
// path filled with antialiasing. A style sheet of their own would give the sidebar and each entry
// a style of their own, built and matched again at every show and theme switch.
class Fill : public QFrame {
public:
    // The colour is also put in the "fill" property, where code that knows only the widget can
    // read it; painting itself uses the two fields. update() only queues the repaint, so several
    // calls in one turn of the event loop cost one painting.
    void set(const QColor& color, int radius)
    {
        color_ = color;
        radius_ = radius;
        setProperty("fill", color);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Fully transparent is the normal state of an entry that isn't selected: nothing is drawn
        // and the sidebar's own fill shows through.
        if (color_.alpha() == 0) return;
        QPainter p(this);
        // Corners that do not fit are square, as the style sheet draws them.
        const bool fits = 2 * radius_ <= width() && 2 * radius_ <= height();
        // With radius 8 the widget must be at least 16 pixels wide and high; at a height of 15 the
        // radius becomes 0 and the plain rectangle below is drawn.
        const qreal radius = fits ? radius_ : 0;
        if (radius <= 0) {
            p.fillRect(rect(), color_);
            return;
        }
        // QRectF's right() is x plus width, while QRect's is one less: for a width of 100 the path
        // reaches 100 and not 99, so the last column and row are covered.
        const QRectF r(rect());
        const qreal d = radius * 2;
        QPainterPath path;
        path.moveTo(r.x() + radius, r.y());
        path.lineTo(r.right() - radius, r.y());
        // Angles count anticlockwise from three o'clock, so starting at 90 with a sweep of -90
        // runs clockwise from the top to the right. Each arc starts where the line before it
        // ended.
        path.arcTo(r.right() - d, r.y(), d, d, 90, -90);
        path.lineTo(r.right(), r.bottom() - radius);
        path.arcTo(r.right() - d, r.bottom() - d, d, d, 0, -90);
        path.lineTo(r.x() + radius, r.bottom());
        path.arcTo(r.x(), r.bottom() - d, d, d, 270, -90);
        path.lineTo(r.x(), r.y() + radius);
        path.arcTo(r.x(), r.y(), d, d, 180, -90);
        path.closeSubpath();
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, color_);
    }

private:
    QColor color_{0, 0, 0, 0};
    int radius_ = 0;
};

// The cast is unchecked: w must be a Fill. The callers pass the sidebar's background and the
// entries' highlights, which buildSidebar creates as such.
void fill(QWidget* w, const QColor& color, int radius) { static_cast<Fill*>(w)->set(color, radius); }

// The sidebar is one stop of the Tab key; inside it the arrow keys move between the entries.
class NavKeys : public QObject {
public:
    explicit NavKeys(UI* ui, QObject* parent) : QObject(parent), ui_(ui) {}

protected:
    // Returning true keeps the arrows, Home and End from the button; other keys go on to it, so it
    // can still be pressed from the keyboard.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left: ui_->moveNavFocus(-1); return true;
        case Qt::Key_Down:
        case Qt::Key_Right: ui_->moveNavFocus(1); return true;
        // A step of the whole count overshoots from whichever entry has the focus, and
        // moveNavFocus clamps it to the first or last.
        case Qt::Key_Home: ui_->moveNavFocus(-kPageCount); return true;
        case Qt::Key_End: ui_->moveNavFocus(kPageCount); return true;
        default: return QObject::eventFilter(watched, event);
        }
    }

private:
    UI* ui_;
};

// Only one entry takes the Tab key: the one the arrows last reached, else the selected page's.
void makeTabStop(const std::vector<QPushButton*>& buttons, std::size_t stop)
{
    // TabFocus leaves out focus by mouse, so clicking an entry doesn't move the keyboard there.
    // The others can still be given the focus by setFocus.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setFocusPolicy(i == stop ? Qt::TabFocus : Qt::NoFocus);
}

} // namespace

// The position of a row must equal pageIndex of its page: UI::buildPage looks rows up by that
// index, and UI::Build adds pages to the stack in this order.
const std::vector<NavItem>& navItems()
{
    // The last value marks a page as coming soon. Its entry then only logs and shows a toast, but
    // the page is still built into the stack, which keeps the later indexes right.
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

// Runs before the first page is built. The buttons and highlights are kept by page index for
// updateNavHighlight and moveNavFocus, which both rely on every slot being filled.
QWidget* UI::buildSidebar()
{
    auto* bg = new Fill;
    bg->setObjectName(QStringLiteral("sidebarBg"));
    sidebarBg = bg;
    fill(bg, sidebarBgLight, 0);

    auto* title = new QLabel;
    title->setTextFormat(Qt::MarkdownText);
    title->setText(QStringLiteral("# Quorvane\n## 环境助手"));
    title->setWordWrap(true);
    title->setAccessibleName(QStringLiteral("Quorvane 环境助手"));

    navButtons.assign(kPageCount, nullptr);
    // One filter serves all entries; as a child of the background it lives as long as they do.
    auto* keys = new NavKeys(this, bg);
    navHighlights.assign(kPageCount, nullptr);

    const int pad = padding();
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
        button->installEventFilter(keys);
        // The captures are copies because the loop's variables are gone by the time of a click.
        QObject::connect(button, &QPushButton::clicked, button, [this, target, soon, title = item.Title] {
            if (soon) {
                appendLog(QStringLiteral("[提示] 「") + title + QStringLiteral("」功能暂不支持"));
                showToast(QStringLiteral("暂不支持"));
                return;
            }
            switchPage(target);
        });

        auto* highlight = new Fill;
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

// Reads selectedIndex and isDark, so switchPage and toggleTheme change those first and call this
// afterwards.
void UI::updateNavHighlight()
{
    for (std::size_t i = 0; i < navButtons.size(); ++i) {
        QColor c(0, 0, 0, 0);
        if (static_cast<int>(i) == selectedIndex) c = isDark ? navSelectedBgDark : navSelectedBg;
        fill(navHighlights[i], c, 8);
    }
    // The Tab stop, and the keyboard if it is inside the list, follow the selected page.
    QWidget* focused = QApplication::focusWidget();
    // Without any focus the pointer is null and matches no entry, so the property below is read
    // only from a real button.
    const bool inside = std::find(navButtons.begin(), navButtons.end(), focused) != navButtons.end();
    makeTabStop(navButtons, static_cast<std::size_t>(selectedIndex));
    if (inside) // keeps the keyboard's mark if the focus had it
        navButtons[static_cast<std::size_t>(selectedIndex)]->setFocus(
            focused->property("keyboardFocus").toBool() ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

// Moves only the focus; the page on display changes when the entry is pressed. With the focus
// outside the list, counting starts at the selected page.
void UI::moveNavFocus(int step)
{
    const auto focused = std::find(navButtons.begin(), navButtons.end(), QApplication::focusWidget());
    const int from = focused == navButtons.end() ? selectedIndex : static_cast<int>(focused - navButtons.begin());
    // The ends don't wrap: from entry 0 a step of -1 gives -1, which is clamped back to 0.
    const int to = std::clamp(from + step, 0, static_cast<int>(navButtons.size()) - 1);
    makeTabStop(navButtons, static_cast<std::size_t>(to));
    navButtons[static_cast<std::size_t>(to)]->setFocus(Qt::TabFocusReason);
}

// isDark changes first because the colours chosen further down depend on it. Only the page on
// display is rebuilt at once; the others are marked stale and built again by ensurePage when next
// opened.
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
    // The label names the mode the next click leads to; trimming drops the leading space that only
    // sets it off from the icon.
    themeToggle->setAccessibleName(themeToggle->text().trimmed());
    setImportance(themeToggle, Importance::Low); // picks up the new icon
    // Inside the class the plain name means the widget member, so the dark colour needs its
    // namespace.
    fill(sidebarBg, isDark ? qv::sidebarBg : sidebarBgLight, 0);
    updateNavHighlight();
    rebuild(static_cast<Page>(selectedIndex));
    markHiddenPagesStale();
}

} // namespace qv
