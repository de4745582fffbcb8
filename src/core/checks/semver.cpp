/*
 * Splits a version text into its parts and orders two such versions, keeping numbers as digit
 * strings so that no length can overflow an integer. parseVersion cuts off the build metadata,
 * then the pre-release, and checks every piece before it returns a Version. The comparison relies
 * on those checks, because judging numbers by their length works only without leading zeros.
 */
#include "core/checks/semver.h"

#include <algorithm>

namespace qv {
namespace {

bool isDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifier(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

bool isNumber(std::string_view s) { return isDigits(s) && (s.size() == 1 || s[0] != '0'); }

std::vector<std::string_view> split(std::string_view s, char sep)
{
    // Empty pieces are kept, and an empty text gives one empty piece, so "1.2.3+" and "1.2.3-a..b"
    // fail the identifier check in parseVersion.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Numbers of any length: no leading zeros, so the longer one is the larger.
int compareNumbers(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

int compareIdentifiers(std::string_view a, std::string_view b)
{
    // Two numeric identifiers compare by value, so rc.10 comes after rc.9, where plain text order
    // would put it before.
    const bool numA = isDigits(a), numB = isDigits(b);
    if (numA && numB) return compareNumbers(a, b);
    if (numA != numB) return numA ? -1 : 1; // numeric identifiers come first
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace

std::optional<Version> parseVersion(std::string_view text)
{
    if (text.size() > kVersionMaxLength) return std::nullopt;
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    // The plus is looked for before the dash because metadata may hold dashes: "1.0.0+a-b" is a
    // release, not a pre-release.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (std::string_view id : split(text.substr(plus + 1), '.'))
            if (!isIdentifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty()) return std::nullopt;
    }
    const std::vector<std::string_view> core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    for (std::string_view n : core)
        if (!isNumber(n)) return std::nullopt;
    Version v{std::string(core[0]), std::string(core[1]), std::string(core[2]), {}};
    if (!pre.empty()) {
        for (std::string_view id : split(pre, '.')) {
            // "0" and "01a" pass, but "01" is refused: compareNumbers would take it for larger
            // than "9".
            if (!isIdentifier(id) || (isDigits(id) && !isNumber(id))) return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

int compareVersions(const Version& a, const Version& b)
{
    for (int c : {compareNumbers(a.major, b.major), compareNumbers(a.minor, b.minor), compareNumbers(a.patch, b.patch)})
        if (c != 0) return c;
    // With equal cores the one without a pre-release is later: 1.0.0 comes after 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (int c = compareIdentifiers(a.pre[i], b.pre[i])) return c;
    // All shared identifiers are equal here, so the shorter list comes first: alpha before
    // alpha.1.
    return a.pre.size() == b.pre.size() ? 0 : a.pre.size() < b.pre.size() ? -1 : 1;
}

bool isNewerVersion(std::string_view candidate, std::string_view installed)
{
    const auto a = parseVersion(candidate);
    const auto b = parseVersion(installed);
    return a && b && compareVersions(*a, *b) > 0;
}

} // namespace qv
