#pragma once
// Keeping the main window on top and minimising it: the window is looked up by its exact title
// every time, so these work on whatever window carries it and do nothing when none does.
#include "core/common/version.h"

#include <string_view>

namespace qv {

// The main window's title; also the key by which it is found.
inline constexpr std::string_view kMainWindowTitle = "Quorvane 自动部署工具 v" QV_VERSION;

#ifdef _WIN32
// The top-level window titled kMainWindowTitle (an HWND), or nullptr.
void* findMainWindow();
// HWND_TOPMOST / HWND_NOTOPMOST, position and size unchanged.
void setMainWindowTopMost(bool topmost);
// ShowWindow(SW_MINIMIZE).
void minimizeMainWindow();
#endif

} // namespace qv
