/*
 * Finds the main window by its title and changes its stacking order or minimises it. The user32
 * functions are looked up at run time into one shared table, with a null pointer where a lookup
 * fails. setMainWindowTopMost and minimizeMainWindow search for the window afresh on each call and
 * test both the handle and the function pointer before using them, so a failure is silent.
 */
#include "core/system/window.h"

#include <windows.h>

#include <string>

namespace qv {

namespace {

using FindWindowFn = HWND(WINAPI*)(LPCWSTR, LPCWSTR);
using SetWindowPosFn = BOOL(WINAPI*)(HWND, HWND, int, int, int, int, UINT);
using ShowWindowFn = BOOL(WINAPI*)(HWND, int);

// user32 is loaded on first use and kept for the life of the program.
struct User32 {
    FindWindowFn findWindow = nullptr;
    SetWindowPosFn setWindowPos = nullptr;
    ShowWindowFn showWindow = nullptr;
};

template <typename Fn>
Fn proc(HMODULE module, const char* name)
{
    // A null module gives a null entry. The step through void* avoids a compiler warning about
    // casting between unrelated function types.
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

const User32& user32()
{
    // A function-local static: two threads racing here both see one finished table.
    static const User32 table = [] {
        // There is no matching FreeLibrary, because the table's pointers are valid only while the
        // library stays loaded.
        HMODULE module = LoadLibraryW(L"user32.dll");
        User32 t;
        t.findWindow = proc<FindWindowFn>(module, "FindWindowW");
        t.setWindowPos = proc<SetWindowPosFn>(module, "SetWindowPos");
        t.showWindow = proc<ShowWindowFn>(module, "ShowWindow");
        return t;
    }();
    return table;
}

std::wstring titleW()
{
    // With an explicit length n leaves out the terminator; std::wstring supplies one for c_str().
    int n = MultiByteToWideChar(CP_UTF8, 0, kMainWindowTitle.data(), static_cast<int>(kMainWindowTitle.size()),
                                nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, kMainWindowTitle.data(), static_cast<int>(kMainWindowTitle.size()), w.data(), n);
    return w;
}

} // namespace

void* findMainWindow()
{
    const User32& u = user32();
    if (!u.findWindow)
        return nullptr;
    // A null class name matches windows of any class, so the title alone decides.
    return u.findWindow(nullptr, titleW().c_str());
}

void setMainWindowTopMost(bool topmost)
{
    HWND h = static_cast<HWND>(findMainWindow());
    const User32& u = user32();
    if (!h || !u.setWindowPos)
        return;
    // The four zeros are ignored because of the SWP_NOSIZE and SWP_NOMOVE flags.
    u.setWindowPos(h, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

void minimizeMainWindow()
{
    HWND h = static_cast<HWND>(findMainWindow());
    const User32& u = user32();
    if (!h || !u.showWindow)
        return;
    u.showWindow(h, SW_MINIMIZE);
}

} // namespace qv
