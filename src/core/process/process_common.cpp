/*
 * Holds the process code that needs no system call, so both platforms give the same texts. The run
 * functions hand their work to the detail layer, and the time-limited one then replaces the error
 * when the limit was hit. The command-line builder is pure string work that the Windows launcher
 * feeds to CreateProcessW.
 */
#include "core/process/process_internal.h"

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

LimitedOutput runHiddenLimited(const std::string& name, const Args& args, std::chrono::milliseconds limit)
{
    LimitedOutput out = detail::runLimited(name, args, limit);
    if (out.timedOut) {
        auto ms = limit.count();
        std::string secs = std::to_string(ms / 1000);
        // Tenths are cut, not rounded: 1550 ms reads "1.5 s", while 2000 ms reads "2 s".
        if (ms % 1000)
            secs += "." + std::to_string(ms % 1000 / 100);
        out.err = Error::make("timed out after " + secs + " s");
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
                // The run before a quote is doubled and one more escapes the quote itself: a\"b
                // becomes "a\\\"b".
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
