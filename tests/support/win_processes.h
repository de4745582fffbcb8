#pragma once
// The processes of a Wine prefix (or a Windows session) as a test sees them: who started whom,
// and the console of one of them, read and typed into as a user at its window would.
#include <QString>

#include <windows.h>
#include <tlhelp32.h>

#include <map>
#include <set>

namespace qv::test {

struct ProcessEntry {
    DWORD parent;
    QString name; // lower case, e.g. "pwsh.exe"
};

// All processes of the prefix, by id.
inline std::map<DWORD, ProcessEntry> processes()
{
    std::map<DWORD, ProcessEntry> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W e {};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        out[e.th32ProcessID] = {e.th32ParentProcessID, QString::fromWCharArray(e.szExeFile).toLower()};
    CloseHandle(snap);
    return out;
}

// This process's descendants (other tests may run programs in the same prefix).
inline std::set<DWORD> descendants(const std::map<DWORD, ProcessEntry>& all)
{
    std::set<DWORD> tree {GetCurrentProcessId()};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, e] : all)
            if (tree.count(e.parent) && tree.insert(pid).second) grew = true;
    }
    tree.erase(GetCurrentProcessId());
    return tree;
}

// The text on the screen of `pid`'s console, its lines joined by '\n', each without surrounding blanks;
// empty when that console cannot be attached to.
inline QString consoleText(DWORD pid)
{
    if (!AttachConsole(pid)) return {};
    QString text;
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
        const int width = info.dwSize.X;
        std::wstring line(static_cast<std::size_t>(width), L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD read = 0;
            ReadConsoleOutputCharacterW(out, line.data(), static_cast<DWORD>(width), COORD {0, y}, &read);
            text += QString::fromWCharArray(line.data(), static_cast<int>(read)).trimmed() + QLatin1Char('\n');
        }
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    FreeConsole();
    return text;
}

// Types `text` into `pid`'s console, '\r' being the Enter key. False when it cannot be attached to.
inline bool typeIntoConsole(DWORD pid, const QString& text)
{
    if (!AttachConsole(pid)) return false;
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    bool ok = in != INVALID_HANDLE_VALUE;
    for (const QChar c : text) {
        if (!ok) break;
        INPUT_RECORD keys[2] {};
        for (int i = 0; i < 2; ++i) {
            keys[i].EventType = KEY_EVENT;
            KEY_EVENT_RECORD& k = keys[i].Event.KeyEvent;
            k.bKeyDown = i == 0;
            k.wRepeatCount = 1;
            k.wVirtualKeyCode = c == QLatin1Char('\r') ? VK_RETURN : LOBYTE(VkKeyScanW(c.unicode()));
            k.uChar.UnicodeChar = c.unicode();
        }
        DWORD written = 0;
        ok = WriteConsoleInputW(in, keys, 2, &written) && written == 2;
    }
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    FreeConsole();
    return ok;
}

} // namespace qv::test
