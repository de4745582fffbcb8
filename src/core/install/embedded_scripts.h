#pragma once
// The maintenance scripts, compiled in from scripts/*.ps1 byte for byte.
#include <string_view>

namespace qv {

// Bytes of scripts/<fileName>, or empty when there is no such script.
std::string_view embeddedScript(std::string_view fileName);

inline std::string_view installNodeScript() { return embeddedScript("install-node.ps1"); }
inline std::string_view uninstallQuorvaneScript() { return embeddedScript("uninstall-quorvane.ps1"); }

} // namespace qv
