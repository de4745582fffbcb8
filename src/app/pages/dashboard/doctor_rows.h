#pragma once
// Between the doctor's runner (doctor.cpp) and its network rows (doctor_network.cpp).
#include "pages/dashboard/doctor.h"

#include <cstdint>
#include <functional>

namespace qv {

DoctorState& doctorState(UI& ui);
// A check's row is in: logged, kept, counted; the section is redrawn after the burst.
void takeCheckResult(UI& ui, std::uint64_t run, CheckResult r);
void takeRegistryFinding(UI& ui, std::uint64_t run, RegistryFinding f);

// The network rows' job for a worker lane: reads npm's network settings in the doctor's turn and
// the system's proxy, and returns the step that, on the UI thread, tries the network the way npm
// goes and hands over both rows (npm 源 and 网络代理) when their answers are in.
std::function<void()> networkRowsJob(UI* ui, std::uint64_t run);

} // namespace qv
