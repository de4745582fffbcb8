// Looks at the top-level window whose title starts with the given ASCII prefix, as the window
// manager would: "window_state minimize PREFIX" minimises it, "window_state state PREFIX" prints
// "iconic=<0|1> foreground=<0|1>". Exits 1 when there is no such window.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Search {
    std::wstring prefix;
    HWND found = nullptr;
};

BOOL CALLBACK visit(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (IsWindowVisible(window) && std::wstring(title).rfind(search->prefix, 0) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_state minimize|state PREFIX\n");
        return 2;
    }
    Search search;
    for (const char* c = argv[2]; *c; ++c) search.prefix += static_cast<wchar_t>(*c);
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        std::printf("no window\n");
        return 1;
    }
    if (std::strcmp(argv[1], "minimize") == 0) ShowWindow(search.found, SW_MINIMIZE);
    std::printf("iconic=%d foreground=%d\n", IsIconic(search.found) ? 1 : 0,
                GetForegroundWindow() == search.found ? 1 : 0);
    return 0;
}
