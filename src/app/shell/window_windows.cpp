// Main-window placement through user32.
#include "core/system/window.h"
#include "ui.h"

namespace qv {

void UI::setWindowTopMost(bool topmost) { setMainWindowTopMost(topmost); }
void UI::minimizeWindow() { minimizeMainWindow(); }

} // namespace qv
