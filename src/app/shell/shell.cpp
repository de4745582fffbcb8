// The window's frame: the UI record's life, the page stack and its deferred pages, the activity
// log and toasts.
#include "services/background.h"
#include "services/npm_registry.h"
#include "services/speedtest.h"
#include "shell/startup_probe.h"
#include "ui.h"
#include "widgets/log_view.h"
#include "widgets/toast.h"
#include "widgets/widgets.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLayout>
#include <QSplitter>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <vector>

namespace qv {

UI::UI(QApplication* app_, QWidget* window_, AppConfig cfg_, EnvStatus env)
    : app(app_), window(window_), cfg(std::move(cfg_)), envStatus(std::move(env))
{
    // The log's views come with their pages; the lines are kept from the start.
    appendLog(QStringLiteral("[系统] Quorvane 环境助手已启动"));
}

UI::~UI()
{
    // Their results would otherwise reach a record that is gone.
    delete speedTest;
    delete registry;
    delete deferredBuilder;
    // Before the application and its font database go.
    if (fontLookup) fontLookup->wait();
}

QWidget* UI::buildPage(Page page)
{
    const NavItem& item = navItems()[static_cast<std::size_t>(pageIndex(page))];
    QWidget* built = (this->*item.Build)();
    tracePhase(QStringLiteral("page ") + item.IconName);
    return built;
}

void UI::rebuild(Page page) { rebuildPage(pageIndex(page), buildPage(page)); }

namespace {

// Stands in the page stack for a page that is not built yet.
bool isPlaceholder(const QWidget* page) { return page && page->property("deferredPage").toBool(); }

// A page out of date (built in the other theme, whose colours are chosen at build time, or before
// the detection's findings): it is built again before it is shown.
bool isStale(const QWidget* page) { return page && page->property("stale").toBool(); }

// Polishes and lays out a page that is not on display, at the size it will be shown at.
void layOutHidden(QWidget* page, QSize size)
{
    page->resize(size);
    page->ensurePolished();
    if (QLayout* layout = page->layout()) layout->activate();
    tracePhase("page laid out");
}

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
    installKeyboardConventions(*app);
    tracePhase("sidebar");
    // Home is what the window shows first.
    for (const NavItem& item : navItems()) {
        const bool later = deferHiddenPages && item.Index != Page::Home;
        content->addWidget(later ? placeholder() : buildPage(item.Index));
    }
    content->setCurrentIndex(pageIndex(Page::Home));
    split->setStretchFactor(0, 18);
    split->setStretchFactor(1, 82);
    const int total = qMax(window->width(), 100);
    split->setSizes({total * 18 / 100, total - total * 18 / 100});
    return split;
}

void UI::ensurePage(Page page)
{
    if (!content) return;
    QWidget* built = content->widget(pageIndex(page));
    if (isPlaceholder(built) || isStale(built)) rebuild(page);
}

void UI::markStale(Page page)
{
    if (QWidget* built = content ? content->widget(pageIndex(page)) : nullptr) built->setProperty("stale", true);
}

void UI::markHiddenPagesStale()
{
    for (int i = 0; i < content->count(); ++i) {
        QWidget* page = content->widget(i);
        // The Logs page takes every colour from the palette.
        if (i == selectedIndex || i == pageIndex(Page::Logs) || isPlaceholder(page)) continue;
        page->setProperty("stale", true);
    }
}

// npm's registry is asked once the window is on screen: on a user's machine the query starts
// PowerShell and npm, which would otherwise share the processor with the window's first picture.
// A settings page built before that has asked for itself.
void UI::askRegistryAtStart()
{
    if (!content || !isPlaceholder(content->widget(pageIndex(Page::Settings)))) return;
    npmRegistry()->query();
    registryAskedAtStart = true;
}

// The other pages are built after the first paint, one step per turn of the event loop: a page's
// build, its polish, its layout at the window's size (measuring its text takes as long again as
// the build under Wine), so that opening it later finds all that done. Every other turn is left
// to the window: Qt hands the window system's events (the user's input among them) over after a
// turn's queued work, so input that comes during one step would otherwise wait for the next step
// too. For the same reason a page's polish, which Qt queues for the turn after its build, waits
// for its own step. The steps start once the italic text font has been looked up on a thread of
// its own: its first use makes the font database enumerate every font family again, a few hundred
// milliseconds under Wine, and page builds would wait for it. (The font database may be used from
// any thread; each thread has its own font engines.)
void UI::buildDeferredPages()
{
    if (deferredBuilder) return;
    deferredBuilder = new QTimer(window);
    deferredBuilder->setInterval(0);
    QObject::connect(deferredBuilder, &QTimer::timeout, deferredBuilder,
                     [this, built = QPointer<QWidget>(), polished = false, windowsTurn = true]() mutable {
        windowsTurn = !windowsTurn;
        if (windowsTurn) return;
        if (built) {
            // A page opened meanwhile has had both.
            if (!built->isVisible() && !polished) {
                built->ensurePolished();
                polished = true;
                tracePhase("page polished");
                return;
            }
            if (!built->isVisible()) layOutHidden(built, content->size());
            built = nullptr;
            polished = false;
            return;
        }
        // The Logs page first: a light build that makes the first log view, whose first-time
        // costs the dashboard's build, already the longest, would otherwise pay.
        std::vector<Page> order{Page::Logs};
        for (const NavItem& item : navItems()) order.push_back(item.Index);
        for (Page page : order)
            if (isPlaceholder(content->widget(pageIndex(page)))) {
                ensurePage(page);
                built = content->widget(pageIndex(page));
                QCoreApplication::removePostedEvents(built, QEvent::PolishRequest);
                for (QWidget* w : built->findChildren<QWidget*>())
                    QCoreApplication::removePostedEvents(w, QEvent::PolishRequest);
                return;
            }
        deferredBuilder->stop();
        deferredBuilder->deleteLater();
    });
    if (fontLookup) { // looked up already
        deferredBuilder->start();
        return;
    }
    QPointer<QTimer> builder = deferredBuilder;
    // A Qt thread, as for all background work (see services/background.cpp).
    fontLookup.reset(QThread::create([builder] {
        QFont italic = QApplication::font();
        italic.setItalic(true);
        (void)QFontMetrics(italic).horizontalAdvance(QStringLiteral("基于"));
        tracePhase("italic font");
        postToUi([builder] {
            if (builder) builder->start();
        });
    }));
    fontLookup->start();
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
