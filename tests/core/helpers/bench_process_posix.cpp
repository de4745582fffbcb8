// Cost of the process layer: one hidden child (look up, start, read to the end, wait) against a
// bare posix_spawn + waitpid of the same program, and a whole CheckEnvironment against the sum of
// bare runs of the same command lines. Medians; run it on a quiet machine.
//   bench_process_posix [runs]
#include "core/checks/envcheck.h"
#include "core/process/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each measurement hands medians() two callables, the bare spawn and the layer's own call, and
// report() prints both medians with the layer's extra cost in percent. The single-child
// comparisons run first, under the caller's PATH. The environment check comes after them, because
// main() then points PATH at a temporary folder of fake programs that installFakes() refills for
// each setup. Children get PATH and QV_FAKE_DIR through the process environment, so both must be
// set before the runs that depend on them.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The floating-point duration keeps fractions of a microsecond that an integer cast would drop.
double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Runs path as given, with no PATH search, so callers pass a resolved path. The child's exit
// status is ignored: fakes that exit with 1 are timed like the others.
void bareRun(const std::string& path, const qv::Args& args)
{
    // The pointers borrow from path and args, which outlive the call; posix_spawn needs the list
    // to end in a null pointer.
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet; // the output is not wanted; the layer's pipe is its cost
    posix_spawn_file_actions_init(&quiet);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    // Waiting puts the child's whole lifetime into the measured time and leaves no zombie behind
    // between runs.
    waitpid(pid, &status, 0);
}

// Medians of a and b, measured alternately so that drift hits both alike.
std::pair<double, double> medians(int runs, const std::function<void()>& a, const std::function<void()>& b)
{
    // runs must be at least 1, since an element is read from each list. With an even count the
    // upper of the two middle values is taken: for 200 runs, index 100 of the sorted times.
    std::vector<double> ta, tb;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        a();
        auto t1 = Clock::now();
        b();
        auto t2 = Clock::now();
        ta.push_back(micros(t1 - t0));
        tb.push_back(micros(t2 - t1));
    }
    std::sort(ta.begin(), ta.end());
    std::sort(tb.begin(), tb.end());
    return {ta[ta.size() / 2], tb[tb.size() / 2]};
}

// m.first is the baseline that the percentage refers to: 1000 us against 1250 us prints +25.0 %.
void report(const char* what, std::pair<double, double> m, const char* baseline, const char* layer)
{
    std::printf("%s\n  %-44s %10.1f us\n  %-44s %10.1f us   (%+.1f %%)\n", what, baseline, m.first, layer,
                m.second, 100.0 * (m.second - m.first) / m.first);
}

struct Fake {
    const char* name;
    const char* out;
    int status;
};

// The folder is emptied first because copy_file fails on an existing target, and setups share
// names such as pwsh. Real copies are needed: fakeprog takes its name from /proc/self/exe, which
// would resolve a symbolic link back to fakeprog.
void installFakes(const fs::path& dir, const fs::path& fakeprog, const std::vector<Fake>& fakes)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const Fake& f : fakes) {
        fs::copy_file(fakeprog, dir / f.name);
        std::ofstream(dir / (std::string(f.name) + ".out")) << f.out;
        std::ofstream(dir / (std::string(f.name) + ".rc")) << f.status;
    }
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    // Finds childtool and fakeprog beside this executable, whatever the working directory.
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path helpers = self.parent_path();

    const std::string truePath = qv::lookPath("true").path;
    if (truePath.empty()) {
        std::fprintf(stderr, "no 'true' on PATH\n");
        return 1;
    }
    report(("one hidden child of " + truePath + " (" + std::to_string(runs) + " runs)").c_str(),
           medians(runs, [&] { bareRun(truePath, {}); }, [&] { qv::runHidden("true", {}); }),
           "posix_spawn + waitpid", "runHidden (lookup, pipe, read to end, wait)");

    const std::string childtool = (helpers / "childtool").string();
    report(("one hidden child of childtool exit 0 (" + std::to_string(runs) + " runs)").c_str(),
           medians(runs, [&] { bareRun(childtool, {"exit", "0"}); },
                   [&] { qv::runHidden(childtool, {"exit", "0"}); }),
           "posix_spawn + waitpid", "runHidden");

    // CheckEnvironment against bare runs of the very command lines it starts.
    fs::path dir = fs::temp_directory_path() / ("qv-bench-" + std::to_string(getpid()));
    setenv("QV_FAKE_DIR", dir.c_str(), 1);
    // Copied into a string before PATH is replaced, since setenv may invalidate the pointer getenv
    // returned.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
    const std::string nodeFallback =
        "$env:Path = [Environment]::ExpandEnvironmentVariables([Environment]::GetEnvironmentVariable('Path', "
        "'Machine') + ';' + [Environment]::GetEnvironmentVariable('Path', 'User')); ";
    struct Setup {
        const char* what;
        std::vector<Fake> fakes;
        // Names may repeat: the second setup has six fakes but nine commands, as powershell is
        // started three times and pwsh twice.
        std::vector<std::pair<std::string, qv::Args>> commands;
    } setups[] = {
        {"CheckEnvironment, everything installed (4 children)",
         {{"pwsh", "PowerShell 7.4.1\n", 0},
          {"node", "v20.11.0\n", 0},
          {"npm", "10.2.4\n", 0},
          {"quorvane", "Quorvane 2.5.0 (abc1234)\n", 0}},
         {{"pwsh", {"--version"}}, {"node", {"--version"}}, {"npm", {"--version"}}, {"quorvane", {"--version"}}}},
        {"CheckEnvironment, nothing installed (9 children)",
         {{"pwsh", "", 1}, {"node", "", 1}, {"npm", "", 1}, {"quorvane", "", 1}, {"cmd", "", 1}, {"powershell", "", 1}},
         {{"pwsh", {"--version"}},
          {"node", {"--version"}},
          {"powershell", {"-NoProfile", "-Command", nodeFallback + "node --version"}},
          {"npm", {"--version"}},
          {"powershell", {"-NoProfile", "-Command", nodeFallback + "npm --version"}},
          {"quorvane", {"--version"}},
          {"cmd", {"/c", "quorvane", "--version"}},
          {"powershell", {"-NoProfile", "-Command", "quorvane --version"}},
          {"pwsh", {"-NoProfile", "-Command", "quorvane --version"}}}},
    };
    // Every run here starts several children on both sides, so fewer are made: 200 becomes 50, and
    // 20 is raised to 10.
    int envRuns = std::max(10, runs / 4);
    for (const Setup& s : setups) {
        installFakes(dir, helpers / "fakeprog", s.fakes);
        report((std::string(s.what) + " (" + std::to_string(envRuns) + " runs)").c_str(),
               medians(envRuns,
                       [&] {
                           for (const auto& [name, args] : s.commands)
                               bareRun((dir / name).string(), args);
                       },
                       [] { qv::CheckEnvironment(); }),
               "sum of bare runs of its command lines", "CheckEnvironment");
    }
    fs::remove_all(dir);
    setenv("PATH", oldPath.c_str(), 1);
    return 0;
}
