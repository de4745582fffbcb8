#pragma once
// The home page's runner (installer.cpp): what the tests may hold.
#include <functional>

namespace qv {

// Tests only: called beside the event loop just before a run's program is started, to stand for
// a start that takes its time. An empty function removes it.
void setHomeRunStartGateForTest(std::function<void()> gate);

} // namespace qv
