#pragma once
// Files, folders and environment variables with UTF-8 texts on every platform.
#include "core/common/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The environment variable, or nothing when it is not set.
std::optional<std::string> getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// The user's profile folder: USERPROFILE; elsewhere than Windows HOME when USERPROFILE is unset;
// empty when neither is set.
std::string userProfileDir();

// Joins with the platform's separator; an empty base gives `name` alone (a relative path).
std::string joinPath(const std::string& base, const std::string& name);

std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& p);

struct ReadResult {
    std::string bytes;
    bool notFound = false; // the file does not exist
    Error err;             // any read error, notFound included
};
ReadResult readFile(const std::string& path);

// Creates the folder and its parents (0755); errors are returned for callers that care.
Error makeDirs(const std::string& path);

// Replaces the file atomically: a new file in the same folder, flushed, then renamed over the
// old one, so an interrupted write never leaves a truncated file behind.
Error writeFileAtomic(const std::string& path, std::string_view bytes);

// Platform parts (fsutil_posix.cpp / fsutil_windows.cpp).
// Forces the file's data to the disk; a failure reads like a failed write ("write <path>: ...").
Error flushToDisk(const std::string& path);
Error replaceFile(const std::string& from, const std::string& to);
std::string systemErrorText(int code);

namespace detail {
// Tests only: while non-zero, flushToDisk fails with this system error code (errno on POSIX,
// a Win32 code on Windows), since a real disk will not fail on request.
void setFlushFailureForTest(int code);
int flushFailureForTest();
} // namespace detail

} // namespace qv
