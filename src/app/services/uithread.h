#pragma once
// Hands work from background threads to the UI thread.
#include <QPointer>
#include <QWidget>

#include <functional>

namespace qv {

// Queues `step` for the UI thread and returns at once; steps run in the order they were queued.
// The relay it goes through lives as long as the program, so a thread that finishes late never
// posts to an object that is already gone. Call once from the UI thread before any other thread.
void postToUi(std::function<void()> step);

// Like postToUi, but the step is dropped when `window` (the main window) is gone by the time it
// runs: a late result then has no state record to go to.
inline void postToWindow(const QPointer<QWidget>& window, std::function<void()> step)
{
    postToUi([window, step = std::move(step)] {
        if (window) step();
    });
}

// Background work whose result has not reached the UI thread yet. UI thread only.
void beginWork();
void endWork();
int pendingWork();

} // namespace qv
