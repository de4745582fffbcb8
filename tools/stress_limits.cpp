// Whether runHiddenLimited ends a hung child every time when many calls run at once on a busy
// machine. Each call runs `childtool tree`: a child that hangs, with a grandchild holding its
// standard output and error. A limit counts as enforced when the call says it timed out, returns
// within the limit plus a margin (the child's start, slow under Wine on a busy machine, counts
// too), and the grandchild is gone. Prints the figures; run it natively and under Wine
// (tools/stress_limits.sh).
//   stress_limits [--calls N] [--at-once K] [--limit-ms L] [--margin-ms M] [--load T] [--churn C]
//     --load   threads that only burn processor time beside the calls (default: 2 per processor)
//     --churn  threads that keep starting short detached std::threads, as background work did
//              before it moved to Qt's threads (default 0)
#include "core/process/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>
#endif

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string childtool()
{
    std::string dir = QV_HELPER_DIR;
#ifdef _WIN32
    // Build-tree paths are Unix paths; under Wine they live on drive Z:.
    if (!dir.empty() && dir[0] == '/') {
        dir = "Z:" + dir;
        std::replace(dir.begin(), dir.end(), '/', '\\');
    }
    return dir + "\\childtool.exe";
#else
    return dir + "/childtool";
#endif
}

// True once the process has ended (a zombie counts as ended); waits up to `patience`.
bool processGone(long pid, std::chrono::milliseconds patience)
{
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return true;
    DWORD w = WaitForSingleObject(h, static_cast<DWORD>(patience.count()));
    CloseHandle(h);
    return w == WAIT_OBJECT_0;
#else
    for (auto until = Clock::now() + patience;; std::this_thread::sleep_for(10ms)) {
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return true;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::stringstream ss;
        ss << in.rdbuf();
        std::string stat = ss.str();
        std::size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')
            return true;
        if (Clock::now() > until)
            return false;
    }
#endif
}

struct Totals {
    std::mutex mu;
    long made = 0;
    long notTimedOut = 0;   // the call came back without ending the child
    long late = 0;          // ended, but past the limit plus the margin
    long leftBehind = 0;    // the grandchild outlived the call
    long beforeHang = 0;    // ended in time, but before the child had started its grandchild
    long notStarted = 0;    // the child could not be started: there was nothing to end
    std::vector<double> overMs; // how long past its limit each call returned
    std::vector<std::string> samples;
};

long argValue(int argc, char** argv, const char* name, long fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atol(argv[i + 1]);
    }
    return fallback;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    const long calls = argValue(argc, argv, "--calls", 2000);
    const long atOnce = argValue(argc, argv, "--at-once", 16);
    const auto limit = std::chrono::milliseconds(argValue(argc, argv, "--limit-ms", 2000));
    const auto margin = std::chrono::milliseconds(argValue(argc, argv, "--margin-ms", 20000));
    const long load = argValue(argc, argv, "--load", 2 * std::max(1u, std::thread::hardware_concurrency()));
    const long churn = argValue(argc, argv, "--churn", 0);
    const std::string tool = childtool();

    std::atomic<bool> stop {false};
    std::vector<std::thread> background;
    for (long i = 0; i < load; ++i) {
        background.emplace_back([&stop] {
            unsigned long x = 1;
            while (!stop.load(std::memory_order_relaxed))
                x = x * 6364136223846793005ul + 1442695040888963407ul;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (x == 0)
                std::puts("");
        });
    }
    static std::atomic<long> churned {0}, churnRan {0}, churnLost {0}; // detached threads may outlive main
    for (long i = 0; i < churn; ++i) {
        background.emplace_back([&stop] {
            while (!stop.load()) {
                std::thread t([] { churnRan.fetch_add(1); });
                try {
                    t.detach();
                } catch (const std::system_error&) {
                    // The thread library no longer knows the thread (its record went to another,
                    // see the README's notes): neither join nor detach can take it, and a joinable
                    // std::thread ends the program when destroyed, so its handle is left as it is.
                    churnLost.fetch_add(1);
                    static_cast<void>(new std::thread(std::move(t)));
                }
                churned.fetch_add(1);
                std::this_thread::sleep_for(1ms);
            }
        });
    }

    std::printf("stress_limits: %ld calls, %ld at once, limit %lld ms, margin %lld ms, %ld load threads, %ld churn threads\n",
                calls, atOnce, static_cast<long long>(limit.count()), static_cast<long long>(margin.count()), load, churn);
    std::fflush(stdout);

    Totals totals;
    std::atomic<long> next {0}, returned {0};
    const auto started = Clock::now();
    auto callOnce = [&] {
        auto t0 = Clock::now();
        qv::LimitedOutput out = qv::runHiddenLimited(tool, {"tree"}, limit);
        auto took = Clock::now() - t0;
        returned.fetch_add(1);
        long grandchild = 0;
        if (std::size_t at = out.bytes.find("started "); at != std::string::npos)
            grandchild = std::atol(out.bytes.c_str() + at + 8);
        bool gone = grandchild > 0 && processGone(grandchild, 10s);
        double over = std::chrono::duration<double, std::milli>(took - limit).count();
        std::lock_guard<std::mutex> lock(totals.mu);
        ++totals.made;
        totals.overMs.push_back(over);
        bool bad = false;
        if (!out.timedOut && out.bytes.empty() && out.err.text().rfind("exit status", 0) != 0) {
            ++totals.notStarted;
        } else if (!out.timedOut) {
            ++totals.notTimedOut;
            bad = true;
        } else if (took > limit + margin) {
            ++totals.late;
            bad = true;
        }
        if (grandchild <= 0) {
            totals.beforeHang += bad || !out.timedOut ? 0 : 1; // nothing to look for: the limit came first
        } else if (!gone) {
            ++totals.leftBehind;
            bad = true;
        }
        if ((bad || !out.timedOut) && totals.samples.size() < 5)
            totals.samples.push_back("took " + std::to_string(static_cast<long>(over + static_cast<double>(limit.count()))) +
                                     " ms, timedOut " + (out.timedOut ? "yes" : "no") + ", err \"" + out.err.text() +
                                     "\", out \"" + out.bytes.substr(0, 40) + "\"");
    };
    std::vector<std::thread> callers;
    for (long i = 0; i < atOnce; ++i) {
        callers.emplace_back([&] {
            while (next.fetch_add(1) < calls)
                callOnce();
        });
    }
    // A call whose limit is never enforced returns when the hung child ends by itself (60 s);
    // calls that never return at all are counted once nothing has come back for a long while.
    auto lastProgress = Clock::now();
    for (long seen = 0; returned.load() < calls && Clock::now() - lastProgress < limit + 120s;) {
        std::this_thread::sleep_for(100ms);
        if (long now = returned.load(); now != seen) {
            seen = now;
            lastProgress = Clock::now();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const long missing = calls - returned.load();
    stop = true;
    if (missing == 0) {
        for (std::thread& t : callers)
            t.join();
        for (std::thread& t : background)
            t.join();
        std::this_thread::sleep_for(churn > 0 ? 3s : 0s); // the last detached threads end
    }

    std::lock_guard<std::mutex> lock(totals.mu);
    const long unenforced = totals.notTimedOut + totals.late + totals.leftBehind + missing;
    std::printf("calls made %ld in %.1f s\n", totals.made, seconds);
    std::printf("  unenforced limits %ld (not timed out %ld, past limit+margin %ld, grandchild left %ld, "
                "never returned %ld)\n",
                unenforced, totals.notTimedOut, totals.late, totals.leftBehind, missing);
    std::printf("  ended before the child had started its grandchild: %ld; child not started: %ld\n",
                totals.beforeHang, totals.notStarted);
    std::printf("  return past the limit: median %.0f ms, 99th %.0f ms, max %.0f ms\n", percentile(totals.overMs, 0.5),
                percentile(totals.overMs, 0.99), percentile(totals.overMs, 1.0));
    if (churn > 0)
        std::printf("  churn: %ld detached threads started, %ld ran their function, %ld could not be detached\n",
                    churned.load(), churnRan.load(), churnLost.load());
    for (const std::string& s : totals.samples)
        std::printf("  e.g. %s\n", s.c_str());
    std::fflush(stdout);
    if (missing != 0)
        std::_Exit(2); // callers still blocked: their objects must not be destroyed under them
    return unenforced == 0 ? 0 : 1;
}
