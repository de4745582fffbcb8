#pragma once
// Version numbers as npm publishes them (MAJOR.MINOR.PATCH, an optional pre-release after "-",
// optional build metadata after "+"), and their order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct Version {
    std::string major, minor, patch;  // digits only, no leading zero unless "0"
    std::vector<std::string> pre;     // pre-release identifiers; empty for a release
};

// Longer texts are refused: a version goes onto a command line.
inline constexpr std::size_t kVersionMaxLength = 256;

// The version in `text`, or nothing when it is not a complete version. A leading "v" is allowed;
// build metadata is checked and dropped. Only digits, ASCII letters, '-', '.' and '+' pass, so an
// accepted text is safe to pass to a shell.
std::optional<Version> parseVersion(std::string_view text);

// <0, 0 or >0 as a orders before, with or after b: numbers compare as numbers, a pre-release
// comes before its release, build metadata is ignored.
int compareVersions(const Version& a, const Version& b);

// True when both texts are versions and `candidate` is the newer one.
bool isNewerVersion(std::string_view candidate, std::string_view installed);

} // namespace qv
