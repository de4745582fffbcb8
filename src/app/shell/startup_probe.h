#pragma once
// Start-up measurement for the benchmark tool: with QV_STARTUP_PROBE set, the program prints
// "shown <unix time in µs> rss <kB>" once its window has painted for the first time, and quits.
// With QV_STARTUP_PROBE=detection it keeps running instead and, once `homeReady` answers true
// (the home page has left its loading view) and at least 3 s have passed since the first paint,
// prints "turn <ms>", the longest turn of the event loop since the first paint (when tracing,
// followed by the phases that ended in it), then "home ready".
// With QV_STARTUP_TRACE set, each step of the start-up prints "phase <unix time in µs> <name>"
// as it ends.
#include <functional>

class QString;
class QWidget;

namespace qv {

void installStartupProbe(QWidget* window, std::function<bool()> homeReady = {});

// Marks the end of one start-up step; nothing unless QV_STARTUP_TRACE is set.
void tracePhase(const char* name);
void tracePhase(const QString& name);

} // namespace qv
