#pragma once
// Pieces shared by the two process implementations; not part of the public interface.
#include "core/process/process.h"

#include <chrono>
#include <string>

namespace qv::detail {

inline constexpr const char* kAlreadyFinished = "os: process already finished";
inline constexpr const char* kFileAlreadyClosed = "read |0: file already closed";

// `exec: "NAME": executable file not found in %PATH%` ($PATH on POSIX).
Error notFound(const std::string& name);
Error exitStatus(unsigned long code);
// System message without trailing blanks and line breaks.
std::string trimMessage(std::string text);

// Runs a hidden child with standard input from the null device. With mergeStderr both streams
// share one pipe; otherwise standard error goes to the null device.
Output collect(const std::string& name, const Args& args, bool mergeStderr);

// runHiddenLimited without its error text: starts a hidden child with both pipes, reads them
// and waits for it on the calling thread, and that same thread ends the tree once the limit has
// passed. No helper thread takes part, so none that starts late or never runs can keep a hung
// child alive. err is the start or wait error; timedOut says the limit was reached.
LimitedOutput runLimited(const std::string& name, const Args& args, std::chrono::milliseconds limit);

} // namespace qv::detail
