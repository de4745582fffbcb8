#include "services/uithread.h"
#include "ui.h"

#include <QStackedWidget>
#include <QWidget>

#include <thread>

namespace qv {

void startDetection(UI& ui)
{
    UI* target = &ui;
    QPointer<QWidget> window(ui.window);
    std::thread([target, window] {
        EnvStatus status = CheckEnvironment();
        postToWindow(window, [target, status = std::move(status)] {
            target->envStatus = status;
            target->envReady = true;
            target->rebuild(Page::Home);
            target->rebuild(Page::Dashboard);
        });
    }).detach();
}

} // namespace qv
