#include "ui.h"

#include <QMetaObject>
#include <QStackedWidget>
#include <QWidget>

#include <thread>

namespace qv {

void startDetection(UI& ui)
{
    // The window lives until the event loop ends, so it is a safe context for the hand-over.
    QWidget* context = ui.window;
    std::thread([&ui, context] {
        EnvStatus status = CheckEnvironment();
        QMetaObject::invokeMethod(
            context,
            [&ui, status = std::move(status)] {
                ui.envStatus = status;
                ui.envReady = true;
                ui.rebuildPage(0, ui.buildHome());
                ui.rebuildPage(1, ui.buildDashboard());
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace qv
