/*
 * Finds out which command-line tools are installed by running them and reading the version text
 * they print. Each probe trims the captured output by Unicode code point, picks the version out of
 * it and returns a plain string, where empty means not found. The environment check at the end
 * runs the probes one after another and derives its installed flags from those strings. Apart from
 * a regex built once, no state is kept between calls.
 */
#include "core/checks/envcheck.h"

#include "core/common/utf8.h"
#include "core/process/process.h"

#include <cstdint>
#include <regex>
#include <string_view>
#include <vector>

namespace qv {

namespace {

// Windows PowerShell sees the Path as stored now, so a tool installed after we started is found.
constexpr const char* kPathPrefix =
    "$env:Path = [Environment]::ExpandEnvironmentVariables("
    "[Environment]::GetEnvironmentVariable('Path', 'Machine') + ';' + "
    "[Environment]::GetEnvironmentVariable('Path', 'User')); ";

// The static local is built on the first call, and the language makes that initialisation
// thread-safe.
const std::regex& quorvaneVerRe()
{
    static const std::regex re(R"(Quorvane\s+(\S+)\s+\(\w+\))");
    return re;
}

// Decodes the code point at s[i]; a malformed byte counts as one code point of its own.
std::uint32_t decode(std::string_view s, std::size_t i, std::size_t& len)
{
    char32_t cp = 0;
    len = decodeUtf8(s, i, cp);
    if (len != 0)
        return cp;
    // A length of 1 keeps the callers' loops moving past a malformed byte, and U+FFFD is not a
    // space, so trimming keeps that byte.
    len = 1;
    return 0xFFFD;
}

// Takes decoded code points, not bytes: a 0xA0 byte inside a longer character must not pass for a
// no-break space.
bool isSpace(std::uint32_t cp)
{
    switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Start of the last code point before end.
std::size_t previous(std::string_view s, std::size_t end)
{
    // Needs end > 0, otherwise the subtraction wraps around.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    std::size_t len = 0;
    decode(s, i, len);
    // The candidate counts only if it ends exactly at end. For 'a' followed by a stray 0x80, the
    // walk reaches 'a', whose length 1 falls short of 2, so the stray byte stands alone.
    return i + len == end ? i : end - 1;
}

std::string trimSpace(std::string_view s)
{
    std::size_t begin = 0, len = 0;
    while (begin < s.size() && isSpace(decode(s, begin, len)))
        begin += len;
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t i = previous(s, end);
        if (!isSpace(decode(s, i, len)))
            break;
        end = i;
    }
    return std::string(s.substr(begin, end - begin));
}

// The returned views point into s, so the caller must keep that text alive while using them.
std::vector<std::string_view> fields(std::string_view s)
{
    std::vector<std::string_view> words;
    std::size_t i = 0, len = 0, start = std::string_view::npos;
    while (i < s.size()) {
        bool space = isSpace(decode(s, i, len));
        if (space && start != std::string_view::npos) {
            words.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos)
        words.push_back(s.substr(start));
    return words;
}

void dropPrefix(std::string& s, std::string_view prefix)
{
    if (s.compare(0, prefix.size(), prefix) == 0)
        s.erase(0, prefix.size());
}

// Wants digits followed by a dot after an optional 'v': "v22.19.0" and "10.9.0" pass, "10" and
// "npm warn" do not.
bool startsWithVersion(std::string_view line)
{
    if (!line.empty() && line.front() == 'v')
        line.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    return digits > 0 && digits < line.size() && line[digits] == '.';
}

// The version line of a version query's output. Standard error shares the pipe, so npm's
// warnings (and, under Wine, the echoed first line of npm.cmd) can come before the version.
std::string versionText(std::string_view output)
{
    std::string text = trimSpace(output);
    if (text.find_first_of("\r\n") == std::string::npos)
        return text;
    std::size_t end = text.size();
    // Searches from the last line upwards, since warnings come before the version. A "\r\n" pair
    // yields one empty line, which fails the test and is passed over.
    while (end > 0) {
        std::size_t begin = text.find_last_of("\r\n", end - 1);
        begin = begin == std::string::npos ? 0 : begin + 1;
        std::string line = trimSpace(std::string_view(text).substr(begin, end - begin));
        if (startsWithVersion(line))
            return line;
        end = begin == 0 ? 0 : begin - 1;
    }
    return text;
}

std::string detectTool(const char* tool, const char* versionCommand)
{
    Output direct = runHidden(tool, {"--version"});
    if (!direct.err)
        return versionText(direct.bytes);
    // Reached only when the direct run reports an error; a run that succeeds but prints nothing
    // gives an empty version without this second try.
    Output fallback = runHidden("powershell", {"-NoProfile", "-Command",
                                               std::string(kPathPrefix) + versionCommand});
    return fallback.err ? std::string() : versionText(fallback.bytes);
}

} // namespace

std::string parseQuorvaneVersion(const std::string& text)
{
    std::smatch m;
    // "Quorvane v1.2.3 (abc)" gives "1.2.3"; without the parenthesised word the text falls through
    // to the first-line handling below.
    if (std::regex_search(text, m, quorvaneVerRe())) {
        std::string version = m[1].str();
        dropPrefix(version, "v");
        dropPrefix(version, "V");
        return version;
    }
    std::string line = trimSpace(text);
    // With no line break, find_first_of returns npos; min turns that into the size, so erase
    // removes nothing instead of throwing.
    line.erase(std::min(line.find_first_of("\r\n"), line.size()));
    dropPrefix(line, "Quorvane ");
    dropPrefix(line, "quorvane ");
    dropPrefix(line, "v");
    dropPrefix(line, "V");

    std::size_t i = 0, len = 0;
    // Counts code points, not bytes, so the cut never splits a character: 30 ASCII letters become
    // the first 24 plus "...".
    for (int count = 0; i < line.size() && count < 24; ++count) {
        decode(line, i, len);
        i += len;
    }
    if (i < line.size())
        return line.substr(0, i) + "...";
    return line;
}

std::string detectPwsh()
{
    Output out = runHidden("pwsh", {"--version"});
    if (out.err)
        return {};
    std::string text = trimSpace(out.bytes);
    std::vector<std::string_view> words = fields(text);
    // "PowerShell 7.5.0" gives "7.5.0"; a single word is returned as it is.
    return words.size() >= 2 ? std::string(words.back()) : text;
}

std::string detectNode()
{
    return detectTool("node", "node --version");
}

std::string detectNpm()
{
    return detectTool("npm", "npm --version");
}

std::string detectQuorvane()
{
    const std::vector<std::pair<const char*, Args>> attempts = {
        {"quorvane", {"--version"}},
        {"cmd", {"/c", "quorvane", "--version"}},
        {"powershell", {"-NoProfile", "-Command", "quorvane --version"}},
        {"pwsh", {"-NoProfile", "-Command", "quorvane --version"}},
    };
    // The first attempt to give a non-empty version wins, so the shells are started only when the
    // direct run yields nothing usable.
    for (const auto& [program, args] : attempts) {
        Output out = runHidden(program, args);
        if (out.err || out.bytes.empty())
            continue;
        std::string version = parseQuorvaneVersion(out.bytes);
        if (!version.empty())
            return version;
    }
    return {};
}

EnvStatus CheckEnvironment()
{
    EnvStatus st;
    st.PwshVersion = detectPwsh();
    // Installed means only that the probe returned some text, so each flag must be set after its
    // version.
    st.PwshInstalled = !st.PwshVersion.empty();
    st.NodeVersion = detectNode();
    st.NodeInstalled = !st.NodeVersion.empty();
    st.NpmVersion = detectNpm();
    st.NpmInstalled = !st.NpmVersion.empty();
    st.QuorvaneVersion = detectQuorvane();
    st.QuorvaneInstalled = !st.QuorvaneVersion.empty();
    return st;
}

} // namespace qv
