/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into UTF-8 messages. Both
 * conversions call the API twice, first for the length and then to fill a string of that size.
 * winErrorText builds its message in UTF-16 and passes it through narrow.
 */
#include "core/system/winstr.h"

#include <windows.h>

namespace qv {

std::wstring widen(const std::string& s)
{
    // The API treats a length of 0 as an error, so empty text returns early.
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    // n counts UTF-16 units, not bytes: "é" is 2 bytes in UTF-8 and gives 1.
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w)
{
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string winErrorText(unsigned long code)
{
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // A code without a system text still gets a message made from its number.
    std::wstring w = n ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
    // FormatMessageW allocated this buffer, so LocalFree has to release it.
    if (buf) LocalFree(buf);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
        w.pop_back();
    return narrow(w);
}

} // namespace qv
