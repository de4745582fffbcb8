#pragma once
// The one-click installer run without the user interface: the PowerShell command that fetches,
// verifies and runs the hosted script, and the line reader over its output pipes.
#include "core/common/error.h"
#include "core/process/process.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Build settings, changed together (see the CMake cache variables of the same names).
std::string homeInstallScriptURL();
std::string homeInstallScriptSHA256();
// Tests only: runs fetch this address and expect this digest; an empty address brings back the
// build settings.
void setHomeInstallScriptForTest(std::string url, std::string sha256);

// `text` as a PowerShell single-quoted literal; every quote character PowerShell accepts as a
// single quote (including the typographic ones) is doubled.
std::string psSingleQuoted(std::string_view text);

// The -Command text: UTF-8 output, TLS 1.2, download into a fresh temporary .ps1, SHA-256
// check (case-insensitive), then the file dot-sourced at top level and removed afterwards.
std::string homeInstallCommand(const std::string& url, const std::string& sha256);

// Arguments of "powershell" for a run with the build settings.
Args homeInstallArgs();

inline constexpr std::size_t kLineBufferInitial = 64 * 1024;
inline constexpr std::size_t kLineMax = 1024 * 1024;

// Splits a pipe into lines. A line ends at LF; a CR right before it is dropped (also at the very
// end of the stream); a last line without LF is delivered, an empty last piece is not. The
// buffer starts at `initial` bytes and grows up to what a line of `max` bytes needs; a longer
// line fails and ends the stream.
class LineReader {
public:
    explicit LineReader(PipeReader& in, std::size_t initial = kLineBufferInitial, std::size_t max = kLineMax);

    // The next line without its terminator. False at the end (err stays empty) or on failure
    // (err set: the pipe's error, or the line-length text); every later call is false too.
    bool next(std::string& line, Error& err);

    std::size_t capacity() const { return buf_.size(); }

private:
    bool fail(Error& err, Error e);

    PipeReader& in_;
    std::size_t max_;
    std::string buf_;
    std::size_t start_ = 0; // first byte of the pending line
    std::size_t scan_ = 0;  // bytes before this hold no LF
    std::size_t end_ = 0;   // end of the bytes read
    bool eof_ = false;
    bool done_ = false;
};

// The failure text for a line longer than `max` bytes.
std::string lineTooLongText(std::size_t max);

} // namespace qv
