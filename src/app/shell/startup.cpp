// The detection at start-up: runs beside the event loop and brings the home page and the
// dashboard out of their loading state.
#include "pages/dashboard/doctor.h"
#include "services/background.h"
#include "shell/startup_probe.h"
#include "ui.h"

namespace qv {

void UI::takeDetection(EnvStatus env)
{
    envStatus = std::move(env);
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
            target->rebuild(Page::Home);
            target->rebuild(Page::Dashboard);
            target->lookUpLatest();
            tracePhase("update look-up started");
        });
}

} // namespace qv
