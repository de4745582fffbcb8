#pragma once
// The dashboard's environment doctor: why Quorvane does not run in a new terminal, a fix where a
// safe one exists, and a report for support. Each check runs on a thread of its own and its row
// appears as soon as it ends; the results live in the UI record, so a rebuilt page keeps them.
#include "core/checks/doctor.h"
#include "core/checks/envcheck.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

class QWidget;

namespace qv {

struct UI;
class RegistrySpeedTest;

// npm's configured registry and whether it answered, timed like the settings page's speed test.
struct RegistryFinding {
    CheckState state = CheckState::Fail;
    QString url;     // empty when npm did not name one
    QString summary; // one plain sentence
    bool pointToSpeedTest = false;
};

struct DoctorState {
    DoctorState() = default;
    DoctorState(const DoctorState&) = delete;
    DoctorState& operator=(const DoctorState&) = delete;
    ~DoctorState();

    bool running() const { return pending > 0; }

    std::uint64_t run = 0; // tags the results of one run
    int pending = 0;       // checks of the current run still under way
    // One slot per check in row order, empty until its result is in; no slots before the first run.
    std::vector<std::optional<CheckResult>> checks;
    bool registryAsked = false;
    std::optional<RegistryFinding> registry;
    // The environment the rows were diagnosed in (empty until a detection has answered), and
    // whether a detection has since found another: the rows are then shown as from before.
    std::optional<EnvStatus> seen;
    bool outdated = false;
    std::set<CheckId> fixing; // fixes under way, their buttons busy
    bool refreshQueued = false; // the section is rebuilt on the next turn of the event loop
    QPointer<QWidget> section; // the section of the dashboard as it stands
    QPointer<RegistrySpeedTest> timer;
    QPointer<QObject> probes; // the network rows' connections under way, answering to this record
};

// The "环境诊断" section of the dashboard.
QWidget* doctorSection(UI& ui);
// Starts every check; does nothing while a run is under way.
void startDoctor(UI& ui);
// After each detection: rows diagnosed in another environment are marked as from before.
void doctorSawDetection(UI& ui);
// Builds the report beside the event loop and puts it on the clipboard.
void copyDoctorReport(UI& ui);

} // namespace qv
