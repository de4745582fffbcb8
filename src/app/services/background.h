#pragma once
// Work that waits for child processes runs beside the event loop, so the window keeps answering.
#include "services/uithread.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <thread>
#include <utility>

namespace qv {

// Runs `work` on its own thread and hands its result to `done` on the UI thread. `done` is dropped
// when the main window is gone by then; widgets it touches must be guarded by the caller.
template <class Work, class Done>
void runInBackground(QWidget* window, Work work, Done done)
{
    QPointer<QWidget> guard(window);
    beginWork();
    std::thread([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        postToUi([guard, done = std::move(done), result = std::move(result)]() mutable {
            endWork();
            if (guard) done(std::move(result));
        });
    }).detach();
}

// A button whose work is under way: it keeps its text, takes no second click and says it is busy.
inline void showBusy(QPushButton* button, bool busy)
{
    if (!button) return;
    button->setEnabled(!busy);
    if (busy) button->setCursor(Qt::BusyCursor);
    else button->unsetCursor();
}

} // namespace qv
