#pragma once
// Why a one-click install, an update or a registry switch failed, read from the run's own output
// (npm's error codes, Node.js's and PowerShell's messages, the install command's own lines), put
// in words a user understands, with the one thing this program can do about it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What the program can do about a failure, one button.
enum class Remedy {
    None,
    SpeedTest,    // test the npm registries and switch to a faster one
    Doctor,       // 环境诊断
    PortableNode, // the portable Node.js script
    Retry,        // the same run again
};

struct FailureReason {
    std::string rule;   // the rule's name, stable for tests
    std::string cause;  // what happened, one sentence
    std::string advice; // what to do, one sentence
    Remedy remedy = Remedy::None;
};

// The reason for a failed run, or nothing when no rule knows the output (nothing is guessed).
// Error lines are read first, in order, and the earliest one a rule explains wins: what fails
// first is the cause, later lines are its consequences (npm prints its code before its detail).
// Warnings count only for files npm could not write, which it reports as warnings.
// `npmProxy`: the proxy npm uses for its registry, where known. A connection that failed at that
// address is the proxy not answering, not the registry.
std::optional<FailureReason> explainFailure(const std::vector<std::string>& lines, const std::string& npmProxy = {});
std::optional<FailureReason> explainFailure(std::string_view output, const std::string& npmProxy = {});

// npm could not write some of a package's files (a full disk): it may still exit with 0, and the
// installation is then broken.
bool npmFilesNotWritten(const std::vector<std::string>& lines);

// After a run that ended well, Quorvane gives no version (or not the one asked for).
FailureReason notWorkingAfterRun();

// The button's text for a remedy; empty for None.
std::string remedyLabel(Remedy r);

} // namespace qv
