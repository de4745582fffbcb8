// A child program for the process tests; the first argument picks what it does:
//   mix N          N lines "oI" on stdout and "eI" on stderr, alternating, each written at once
//   exit N [TEXT]  prints TEXT and a line feed on stdout, exits with status N
//   sleep MS       sleeps, exits 0
//   quiet MS       closes stdout and stderr, then sleeps, exits 0
//   stdin          reads standard input to its end, prints the byte count
//   tree           starts "sleep 60000" as a grandchild sharing stdout/stderr, prints
//                  "started PID", then sleeps 60 s
//   bg MS          prints "early", starts "late MS" sharing stdout/stderr, exits 0 at once
//   late MS        sleeps, prints "late"
//   fds            (POSIX) prints the open descriptors above 2, ascending, blank-separated
//   touch PATH     creates PATH
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

void put(FILE* f, const std::string& s)
{
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

long startSelf(const std::string& mode, const std::string& arg)
{
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" " + std::wstring(mode.begin(), mode.end()) + L" " +
                       std::wstring(arg.begin(), arg.end());
    STARTUPINFOW si {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi {};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(pi.dwProcessId);
#else
    char* argv[] = {const_cast<char*>("childtool"), const_cast<char*>(mode.c_str()),
                    const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0)
        return -1;
    return static_cast<long>(pid);
#endif
}

void sleepMs(const char* ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc < 2)
        return 100;
    std::string mode = argv[1];
    const char* arg = argc > 2 ? argv[2] : "0";
    if (mode == "mix") {
        for (int i = 0; i < std::atoi(arg); ++i) {
            put(stdout, "o" + std::to_string(i) + "\n");
            put(stderr, "e" + std::to_string(i) + "\n");
        }
        return 0;
    }
    if (mode == "exit") {
        if (argc > 3)
            put(stdout, std::string(argv[3]) + "\n");
        return std::atoi(arg);
    }
    if (mode == "sleep") {
        sleepMs(arg);
        return 0;
    }
    if (mode == "quiet") {
        std::fclose(stdout);
        std::fclose(stderr);
        sleepMs(arg);
        return 0;
    }
    if (mode == "stdin") {
        long count = 0;
        while (std::fgetc(stdin) != EOF)
            ++count;
        put(stdout, std::to_string(count) + "\n");
        return 0;
    }
    if (mode == "tree") {
        long pid = startSelf("sleep", "60000");
        put(stdout, "started " + std::to_string(pid) + "\n");
        sleepMs("60000");
        return 0;
    }
    if (mode == "bg") {
        put(stdout, "early\n");
        return startSelf("late", arg) > 0 ? 0 : 1;
    }
    if (mode == "late") {
        sleepMs(arg);
        put(stdout, "late\n");
        return 0;
    }
    if (mode == "touch") {
        std::ofstream(arg) << "x";
        return 0;
    }
#ifndef _WIN32
    if (mode == "fds") {
        std::vector<int> fds;
        DIR* d = opendir("/proc/self/fd");
        if (!d)
            return 101;
        while (dirent* e = readdir(d)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d))
                fds.push_back(fd);
        }
        closedir(d);
        std::sort(fds.begin(), fds.end());
        std::string line;
        for (int fd : fds)
            line += (line.empty() ? "" : " ") + std::to_string(fd);
        put(stdout, line + "\n");
        return 0;
    }
#endif
    return 100;
}
