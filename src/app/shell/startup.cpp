// The detection at start-up: runs beside the event loop and brings the home page and the
// dashboard out of their loading state.
#include "pages/dashboard/doctor.h"
#include "services/background.h"
#include "shell/startup_probe.h"
#include "ui.h"

#include <QTimer>

namespace qv {

void UI::takeDetection(EnvStatus env)
{
    envStatus = std::move(env);
    dropFailureIfDone();
    doctorSawDetection(*this);
}

void startDetection(UI& ui)
{
    UI* target = &ui;
    runInBackground(
        ui.window, [] { return CheckEnvironment(); },
        [target](EnvStatus status) {
            target->takeDetection(std::move(status));
            target->envReady = true;
            tracePhase("detection handed over");
            // Both pages show the findings. The one on display is built now, the other once the
            // new page has been painted (or at once if it is opened before), so that the window
            // answers between the two: the paint is queued for the next turn, and a step queued
            // in that turn runs in the one after.
            const bool onDashboard = target->selectedIndex == pageIndex(Page::Dashboard);
            const Page now = onDashboard ? Page::Dashboard : Page::Home;
            const Page next = onDashboard ? Page::Home : Page::Dashboard;
            target->rebuild(now);
            target->markStale(next);
            QTimer::singleShot(0, target->window, [target, next] {
                QTimer::singleShot(0, target->window, [target, next] {
                    target->ensurePage(next);
                    tracePhase("findings on the other page");
                });
            });
            target->lookUpLatest();
            tracePhase("update look-up started");
        });
}

} // namespace qv
