// Prints each argument after the program name as "<byte count>:<UTF-8 bytes>" on its own line,
// as the C runtime parsed the command line.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "core/system/winstr.h"

struct CrtStartupInfo {
    int newmode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, CrtStartupInfo* si);

#endif

int main(int argc, char** argv)
{
    std::string out;
    auto add = [&out](const std::string& a) { out += std::to_string(a.size()) + ":" + a + "\n"; };
#ifdef _WIN32
    (void)argc;
    (void)argv;
    _setmode(_fileno(stdout), _O_BINARY);
    int wargc = 0;
    wchar_t** wargv = nullptr;
    wchar_t** wenv = nullptr;
    CrtStartupInfo si {0};
    __wgetmainargs(&wargc, &wargv, &wenv, 0, &si);
    for (int i = 1; i < wargc; ++i)
        add(qv::narrow(wargv[i]));
#else
    for (int i = 1; i < argc; ++i)
        add(argv[i]);
#endif
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
