/*
 * Converts UTF-8 names and values to UTF-16 for the wide Win32 calls and converts what they return
 * back to UTF-8. In a file replacement flushToDisk has to run before replaceFile, since the rename
 * does not write out the file's contents. Both report Win32 codes through winErrorText, while
 * systemErrorText takes the C runtime's errno codes.
 */
#include "core/system/fsutil.h"
#include "core/system/winstr.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace qv {

std::optional<std::string> getEnv(const std::string& name)
{
    const std::wstring wname = widen(name);
    // Without a buffer the call returns the size including the terminator: the value "abc" gives 4
    // here, and the second call then returns 3.
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        // A zero result with another error code counts as set but empty.
        return std::string();
    }
    std::vector<wchar_t> buf(n);
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    return narrow(std::wstring(buf.data(), got));
}

void setEnv(const std::string& name, const std::string& value)
{
    SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

// A null value deletes the variable, whereas an empty string would keep it set.
void unsetEnv(const std::string& name) { SetEnvironmentVariableW(widen(name).c_str(), nullptr); }

std::string systemErrorText(int code)
{
    char buf[256] = {};
    strerror_s(buf, sizeof buf, code);
    return buf;
}

Error flushToDisk(const std::string& path)
{
    DWORD err = static_cast<DWORD>(detail::flushFailureForTest());
    if (!err) {
        // MOVEFILE_WRITE_THROUGH makes only the rename durable, not the data renamed.
        HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // The error code is taken before CloseHandle can change it. FlushFileBuffers needs the
        // write access requested above.
        if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) err = GetLastError();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    if (err) return Error::make("write " + path + ": " + winErrorText(err));
    return {};
}

Error replaceFile(const std::string& from, const std::string& to)
{
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Error::make("rename " + from + " " + to + ": " + winErrorText(GetLastError()));
    return {};
}

} // namespace qv
