// Main-window placement without user32: the same contract through the toolkit.
#include "ui.h"

#include <QApplication>
#include <QWidget>

namespace qv {
namespace {

// Looked up by its exact title every time, like FindWindowW.
QWidget* findMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isWindow() && w->windowTitle() == kWindowTitle && w->isVisible()) return w;
    return nullptr;
}

} // namespace

void UI::setWindowTopMost(bool topmost)
{
    QWidget* w = findMainWindow();
    if (!w) return;
    if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != topmost) {
        const bool minimized = w->isMinimized();
        w->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
        // Changing a window flag hides the window; bring it back in the state it had.
        if (minimized) w->showMinimized();
        else w->show();
    }
    if (!w->isMinimized()) w->activateWindow();
}

void UI::minimizeWindow()
{
    if (QWidget* w = findMainWindow()) w->showMinimized();
}

} // namespace qv
