#pragma once
// Start-up measurement for the benchmark tool: with QV_STARTUP_PROBE set, the program prints
// "shown <unix time in µs> rss <kB>" once its window has painted for the first time, and quits.
// With QV_STARTUP_PROBE=detection it keeps running instead and prints "home ready" once
// `homeReady` answers true (the home page has left its loading view).
#include <functional>

class QWidget;

namespace qv {

void installStartupProbe(QWidget* window, std::function<bool()> homeReady = {});

} // namespace qv
