/*
 * Holds the platform-neutral part of running child programs, on top of newChild and
 * detail::collect. A limited run opens both pipes, starts the child and then splits the work: the
 * calling thread drains standard output, a second thread standard error, and a watchdog waits for
 * the limit. The finished flag, under its mutex, tells the watchdog that the child is done. Both
 * helper threads are joined before the results they wrote are used.
 */
#include "core/process/process_internal.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv {

namespace detail {

Error exitStatus(unsigned long code)
{
    return Error::make("exit status " + std::to_string(code));
}

std::string trimMessage(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.pop_back();
    return text;
}

} // namespace detail

Output runHidden(const std::string& name, const Args& args)
{
    return detail::collect(name, args, true);
}

Output runHiddenStdout(const std::string& name, const Args& args)
{
    return detail::collect(name, args, false);
}

namespace {

void drain(PipeReader& pipe, std::string& into)
{
    char buf[8192];
    Error err;
    for (long got; (got = pipe.read(buf, sizeof buf, err)) > 0;)
        into.append(buf, static_cast<std::size_t>(got));
}

} // namespace

LimitedOutput runHiddenLimited(const std::string& name, const Args& args, std::chrono::milliseconds limit)
{
    LimitedOutput out;
    std::unique_ptr<Child> child = newChild(name, args, Window::Hidden);
    if ((out.err = child->openStdoutPipe()) || (out.err = child->openStderrPipe()) || (out.err = child->start()))
        return out;

    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    bool timedOut = false;
    // The watchdog ends the tree, then wakes the readers: a grandchild outside the tree could
    // still hold the pipes open.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mu);
        if (cv.wait_for(lock, limit, [&] { return finished; }))
            return;
        timedOut = true;
        lock.unlock();
        child->terminateTree();
        child->closeReadEnds();
    });
    // Both pipes must be read at the same time: a child blocked on a full standard error pipe
    // would not get to close standard output.
    std::thread errReader([&] { drain(child->stderrPipe(), out.errBytes); });
    drain(child->stdoutPipe(), out.bytes);
    errReader.join();
    // The watchdog stays armed during this wait, so a child that closes its output but keeps
    // running still meets the limit.
    Error waited = child->wait();
    {
        std::lock_guard<std::mutex> lock(mu);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();

    out.timedOut = timedOut;
    if (timedOut) {
        auto ms = limit.count();
        std::string secs = std::to_string(ms / 1000);
        // Tenths are cut, not rounded: 1500 ms gives "1.5", 1990 ms "1.9" and 2000 ms "2".
        if (ms % 1000)
            secs += "." + std::to_string(ms % 1000 / 100);
        out.err = Error::make("timed out after " + secs + " s");
    } else {
        out.err = waited;
    }
    return out;
}

std::string windowsCommandLine(const Args& argv)
{
    // The rules CommandLineToArgvW and the C runtime undo: quote when empty or holding a blank,
    // tab or double quote; inside quotes, backslashes count only before a quote.
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty())
            line += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        std::size_t slashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            if (c == '"') {
                // Two backslashes before a quote become five: four stand for the pair and the
                // fifth escapes the quote.
                line.append(slashes * 2 + 1, '\\');
            } else {
                line.append(slashes, '\\');
            }
            slashes = 0;
            line += c;
        }
        line.append(slashes * 2, '\\');
        line += '"';
    }
    return line;
}

} // namespace qv
