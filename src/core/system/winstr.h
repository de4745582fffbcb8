#pragma once
// Windows only: UTF-8 <-> UTF-16 and the system's error texts.
#ifdef _WIN32
#include <string>

namespace qv {
std::wstring widen(const std::string& s);
std::string narrow(const std::wstring& w);
std::string winErrorText(unsigned long code); // FormatMessageW text, trailing ". \r\n" trimmed
} // namespace qv
#endif
