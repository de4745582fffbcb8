#pragma once
// Work beside the event loop and the hand-over of its results to the UI thread.
//
// The recipe for anything that waits for a program or the network:
// - Start the thread with runInBackground (one result for one step on the UI thread) or, for a
//   thread that hands over steps as it goes (output readers, waiters), startBackground. Nothing
//   else starts threads, so pendingWork() sees every one of them.
// - A thread touches neither the UI record nor widgets; it hands steps over with postToUi, or
//   postToWindow when a step needs the main window to be still there.
// - Busy state of a page is a flag in UI (envRefreshing, modelsFetching, homeInstalling) that the
//   page's builder reads, so a rebuild meanwhile shows it too; the result clears it and rebuilds
//   the page with UI::rebuild(Page), or updates a widget the builder keeps a pointer to in UI.
// - Work that belongs to the window rather than a page (npm's registry, the speed test) is a
//   QObject owned by UI whose signal the pages connect to.
// - Widgets are reached through pointers, never looked up by object name.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>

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

// Runs `work` on a thread of its own. UI thread only. pendingWork() counts it from now until it
// has returned and every step it queued with postToUi has run.
void startBackground(std::function<void()> work);

// Runs `work` on its own thread and hands its result to `done` on the UI thread. `done` is dropped
// when the main window is gone by then; widgets it touches must be guarded by the caller.
template <class Work, class Done>
void runInBackground(QWidget* window, Work work, Done done)
{
    QPointer<QWidget> guard(window);
    startBackground([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        postToUi([guard, done = std::move(done), result = std::move(result)]() mutable {
            if (guard) done(std::move(result));
        });
    });
}

// Threads started by startBackground whose steps have not all run yet. UI thread only.
int pendingWork();

} // namespace qv
