// Stands in for node, npm, pwsh, powershell, cmd and quorvane when copied under their names.
// It appends "<name> [arg]..." to $QV_FAKE_DIR/calls.log, then prints $QV_FAKE_DIR/<name>.out,
// sleeps <name>.ms milliseconds and exits with the status in <name>.rc (default 0). On Windows it
// also appends to <name>.console whether its output is a console ("yes") or not ("no").
// A <name>.out, .ms or .rc beside the program itself wins over the one in $QV_FAKE_DIR, so that
// copies in several folders can answer differently. With a <name>.spawn naming another fake in
// the same folder, that one is started first and left running, a child of its own; after its sleep
// a fake appends "ended" to <name>.ended, so a test can tell whether it was ended before.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "core/system/winstr.h"
#include <shellapi.h>

#endif

static std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int main(int argc, char** argv)
{
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    _setmode(_fileno(stdout), _O_BINARY);
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    for (int i = 0; i < wargc; ++i)
        args.push_back(qv::narrow(wargv[i]));
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    args[0] = qv::narrow(self);
#else
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
#endif
    std::string program = args[0];
#ifndef _WIN32
    char link[4096];
    if (ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1); n > 0)
        program.assign(link, static_cast<std::size_t>(n));
#endif
    const std::size_t slash = program.find_last_of("/\\");
    const std::string here = slash == std::string::npos ? "." : program.substr(0, slash);
    std::string name = program.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);

    const char* dirEnv = std::getenv("QV_FAKE_DIR");
    std::string dir = dirEnv ? dirEnv : ".";
    std::string line = name;
    for (std::size_t i = 1; i < args.size(); ++i)
        line += " [" + args[i] + "]";
    std::ofstream(dir + "/calls.log", std::ios::app | std::ios::binary) << line << "\n";
#ifdef _WIN32
    // Whether it writes to a console of its own (a started script's window) or to a pipe.
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    std::ofstream(dir + "/" + name + ".console", std::ios::app | std::ios::binary) << (console ? "yes" : "no") << "\n";
#endif

    auto setting = [&](const char* ext) {
        std::string own = here + "/" + name + ext;
        return std::ifstream(own).good() ? slurp(own) : slurp(dir + "/" + name + ext);
    };
    std::string out = setting(".out");
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::string spawn = setting(".spawn");
    while (!spawn.empty() && (spawn.back() == '\n' || spawn.back() == '\r'))
        spawn.pop_back();
    if (!spawn.empty()) {
#ifdef _WIN32
        std::wstring exe = qv::widen(here + "\\" + spawn + ".exe");
        std::wstring cmdLine = L"\"" + exe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(exe.c_str(), cmdLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
#else
        const std::string exe = here + "/" + spawn;
        if (fork() == 0) {
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
#endif
    }
    std::string ms = setting(".ms");
    if (!ms.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
    std::ofstream(dir + "/" + name + ".ended", std::ios::app | std::ios::binary) << "ended\n";
    std::string rc = setting(".rc");
    return rc.empty() ? 0 : std::atoi(rc.c_str());
}
