/*
 * Reads environment values from the registry, under HKCU for the user and HKLM for the machine,
 * and writes the user's Path. Reading returns the unexpanded text together with its type as a
 * flag, and writeUserStoredPath takes the same pair, so a value can go back as the kind it was.
 * Expansion is a separate step in expandEnvReferences. Writing notifies nobody:
 * broadcastEnvironmentChange has to follow before running programs can hear of the change.
 */
#include "core/system/stored_env.h"
#include "core/system/winstr.h"

#include <windows.h>

#include <vector>

namespace qv {

namespace {

constexpr const wchar_t* kUserKey = L"Environment";
constexpr const wchar_t* kMachineKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Registry functions return their error code directly, so it is passed in rather than taken from
// GetLastError.
Error regError(const char* what, LSTATUS code)
{
    return Error::make(std::string(what) + ": " + winErrorText(static_cast<unsigned long>(code)));
}

} // namespace

StoredValue readStoredPath(StoredScope scope) { return readStoredVariable(scope, "Path"); }

StoredValue readStoredVariable(StoredScope scope, const std::string& name)
{
    StoredValue v;
    const bool user = scope == StoredScope::User;
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, user ? kUserKey : kMachineKey, 0,
                               KEY_QUERY_VALUE, &key);
    // A missing key is treated like a missing value: exists stays false and no error is set.
    if (rc == ERROR_FILE_NOT_FOUND)
        return v;
    if (rc != ERROR_SUCCESS) {
        v.err = regError(user ? "HKCU\\Environment" : "HKLM\\...\\Session Manager\\Environment", rc);
        return v;
    }
    // RRF_NOEXPAND: the raw text, so that a rewrite keeps every %VAR% reference as it was.
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    std::vector<wchar_t> buf(1024);
    DWORD type = 0;
    for (;;) {
        // RegGetValueW overwrites size, so it is set again from the buffer in each round. It
        // counts bytes, while buf counts wide characters.
        DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        rc = RegGetValueW(key, nullptr, widen(name).c_str(), flags, &type, buf.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            // A loop rather than a single retry, since the value may grow between two calls. If
            // 5000 bytes are needed, the buffer becomes 2502 characters.
            buf.resize(size / sizeof(wchar_t) + 2);
            continue;
        }
        if (rc == ERROR_SUCCESS) {
            std::size_t n = size / sizeof(wchar_t);
            // The returned size includes the terminator, and the stored data may end in several.
            // For "C:\a" 10 bytes give n = 5, trimmed to 4.
            while (n > 0 && buf[n - 1] == L'\0')
                --n;
            v.exists = true;
            v.raw = narrow(std::wstring(buf.data(), n));
            v.expandType = type == REG_EXPAND_SZ;
        } else if (rc != ERROR_FILE_NOT_FOUND) {
            v.err = regError(name.c_str(), rc);
        }
        break;
    }
    RegCloseKey(key);
    return v;
}

Error writeUserStoredPath(const std::string& value, bool expandType)
{
    HKEY key = nullptr;
    // Opens the key, or creates it when the user has none.
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kUserKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return regError("HKCU\\Environment", rc);
    std::wstring w = widen(value);
    rc = RegSetValueExW(key, L"Path", 0, expandType ? REG_EXPAND_SZ : REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                        static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? Error() : regError("HKCU\\Environment Path", rc);
}

Error broadcastEnvironmentChange()
{
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG: a hung window costs nothing; the others get 5 s each at most.
    if (!SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                             SMTO_ABORTIFHUNG, 5000, &result)) {
        // The call can fail with the last error still 0, hence the second wording below.
        DWORD e = GetLastError();
        return Error::make("WM_SETTINGCHANGE: " + (e ? winErrorText(e) : std::string("no answer")));
    }
    return {};
}

std::string expandEnvReferences(const std::string& text)
{
    std::wstring in = widen(text);
    // The first call only asks for the length in characters, terminator included.
    DWORD n = ExpandEnvironmentStringsW(in.c_str(), nullptr, 0);
    if (n == 0)
        return text;
    std::wstring out(n, L'\0');
    n = ExpandEnvironmentStringsW(in.c_str(), out.data(), n);
    if (n == 0)
        return text;
    // Drops the terminator that the count includes: "a1b" comes back as 4 and is cut to 3.
    out.resize(n - 1);
    return narrow(out);
}

std::string osVersionText()
{
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info {};
    // The structure's size must be filled in before the call.
    info.dwOSVersionInfoSize = sizeof(info);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Looked up at run time in ntdll, which reports the real version whatever the program's
    // manifest declares.
    auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                    : nullptr;
    if (!fn || fn(&info) != 0)
        return "Windows (version unknown)";
    std::string text = "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                       "." + std::to_string(info.dwBuildNumber);
    if (info.szCSDVersion[0])
        text += " " + narrow(info.szCSDVersion);
    return text;
}

} // namespace qv
