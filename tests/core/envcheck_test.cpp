/*
 * Checks how the environment check finds PowerShell 7, node, npm and quorvane, and how it turns
 * their output into version strings. Most tests build a directory of fake programs, point PATH at
 * it and run either the full check or one detector. The scenarios then compare both the reported
 * status and the exact list of child processes, so an extra, missing or reordered call fails as
 * surely as a wrong version. The parser is also tested directly on strings, and one test compares
 * the result with a real PowerShell when one is configured.
 */
#include "proc_fixture.h"

#include "core/checks/envcheck.h"
#include "core/process/process.h"

#include <map>
#include <vector>

using namespace qvtest;

namespace {

// Rebuilds Path from the machine and user settings before asking for the version, so a program
// installed after the parent process started can still be found. Expected call lists embed this
// text, so it must equal the argument the check passes, character for character.
const std::string kNodeFallback =
    "$env:Path = [Environment]::ExpandEnvironmentVariables([Environment]::GetEnvironmentVariable('Path', "
    "'Machine') + ';' + [Environment]::GetEnvironmentVariable('Path', 'User')); node --version";
const std::string kNpmFallback =
    "$env:Path = [Environment]::ExpandEnvironmentVariables([Environment]::GetEnvironmentVariable('Path', "
    "'Machine') + ';' + [Environment]::GetEnvironmentVariable('Path', 'User')); npm --version";

// What one fake program prints and how it ends.
struct Tool {
    std::string out;
    // Left out in most scenarios: {"10.2.4\n"} alone means that text with exit status 0.
    int status = 0;
};

using Tools = std::map<std::string, Tool>;

// Fake node, npm, pwsh, powershell, cmd and quorvane on a PATH of their own; each call is logged.
class FakeTools {
public:
    // Copies one helper executable under each tool's name and puts its output and exit status
    // beside it as name.out and name.rc. A tool absent from the map has no file in the directory,
    // which differs from one that runs and fails.
    explicit FakeTools(const Tools& tools)
        : path_("PATH", dir_.str()), fakeDir_("QV_FAKE_DIR", dir_.str())
    {
        for (const auto& [name, tool] : tools) {
            fs::copy_file(helperExe("fakeprog"), dir_.path() / (name + kExe));
            writeFile(dir_.path() / (name + ".out"), tool.out);
            writeFile(dir_.path() / (name + ".rc"), std::to_string(tool.status));
        }
    }

    // Returns the logged calls in the order they were written, one string per line.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::string all = readFile(dir_.path() / "calls.log");
        // Only text ended by a line break counts as a call; a last piece without one is dropped.
        for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(all.substr(start, end - start));
        return lines;
    }

    const TempDir& dir() const { return dir_; }

private:
    // Must stay the first member: both guards below read its path while they are being
    // constructed, and members are initialised in declaration order.
    TempDir dir_;
    EnvGuard path_;
    EnvGuard fakeDir_;
};

// The longest run: one call for pwsh, two each for node and npm, then four attempts for quorvane
// (1 + 2 + 2 + 4 = 9). Each entry is the program name followed by every argument in brackets.
const std::vector<std::string> kAllNine = {
    "pwsh [--version]",
    "node [--version]",
    "powershell [-NoProfile] [-Command] [" + kNodeFallback + "]",
    "npm [--version]",
    "powershell [-NoProfile] [-Command] [" + kNpmFallback + "]",
    "quorvane [--version]",
    "cmd [/c] [quorvane] [--version]",
    "powershell [-NoProfile] [-Command] [quorvane --version]",
    "pwsh [-NoProfile] [-Command] [quorvane --version]",
};

// Expected versions, where an empty string stands for "not installed"; a default {} therefore
// expects none of the four.
struct Expected {
    std::string pwsh, node, npm, quorvane;
};

void expectStatus(const qv::EnvStatus& st, const Expected& e)
{
    EXPECT_EQ(st.PwshVersion, e.pwsh);
    // The flag is derived from the version, so the check may not report a program as installed
    // with an empty version, or the reverse.
    EXPECT_EQ(st.PwshInstalled, !e.pwsh.empty());
    EXPECT_EQ(st.NodeVersion, e.node);
    EXPECT_EQ(st.NodeInstalled, !e.node.empty());
    EXPECT_EQ(st.NpmVersion, e.npm);
    EXPECT_EQ(st.NpmInstalled, !e.npm.empty());
    EXPECT_EQ(st.QuorvaneVersion, e.quorvane);
    EXPECT_EQ(st.QuorvaneInstalled, !e.quorvane.empty());
}

} // namespace

TEST(EnvCheck, FallbackCommandsHaveTheirExactLength)
{
    // Pins the constants themselves, since the call lists are built from them. The two differ by
    // one character, "node" against "npm".
    EXPECT_EQ(kNodeFallback.size(), 189u);
    EXPECT_EQ(kNpmFallback.size(), 188u);
}

// Shows that the fallbacks have different triggers. For node and npm, a failed direct query leads
// to PowerShell, while white space with status 0 ends the search as not installed. For quorvane,
// blank output also moves on to the next attempt.
TEST(EnvCheck, Scenarios)
{
    // Prints text as well as failing, so a check that ignored the exit status would report
    // "something went wrong" as a version.
    const Tool failing {"something went wrong\n", 1};
    struct Scenario {
        const char* what;
        // A fake prints the same text whatever its arguments. That is why a powershell fake
        // printing v22.1.0 supplies both the node and the npm version.
        Tools tools;
        std::vector<std::string> calls;
        // The "(beta)" expected for pwsh follows from the shared output: its last word is taken as
        // the PowerShell version, while the quorvane attempt through pwsh reads 3.0.0 from the
        // same text.
        Expected status;
    } scenarios[] = {
        {"everything installed: four children",
         {{"pwsh", {"PowerShell 7.4.1\r\n"}},
          {"node", {"v20.11.0\n"}},
          {"npm", {"10.2.4\n"}},
          {"quorvane", {"Quorvane 2.5.0 (abc1234)\n"}},
          {"cmd", failing},
          {"powershell", failing}},
         {"pwsh [--version]", "node [--version]", "npm [--version]", "quorvane [--version]"},
         {"7.4.1", "v20.11.0", "10.2.4", "2.5.0"}},
        {"nothing installed: nine children",
         {{"pwsh", failing}, {"node", failing}, {"npm", failing}, {"quorvane", failing}, {"cmd", failing},
          {"powershell", failing}},
         kAllNine,
         {}},
        {"versions printed with exit status 1 count as not installed",
         {{"pwsh", {"PowerShell 7.4.1\n", 1}},
          {"node", {"v20.11.0\n", 1}},
          {"npm", {"10.2.4\n", 1}},
          {"quorvane", {"Quorvane 2.5.0 (abc1234)\n", 1}},
          {"cmd", {"Quorvane 2.5.0 (abc1234)\n", 1}},
          {"powershell", {"v20.11.0\n", 1}}},
         kAllNine,
         {}},
        {"attempt 2 prints only white space: attempt 3 runs",
         {{"pwsh", {"7.4.1\n"}},
          {"node", {"v20.11.0\n"}},
          {"npm", {"10.2.4\n"}},
          {"quorvane", failing},
          {"cmd", {" \r\n\t\n"}},
          {"powershell", {"Quorvane v2.6.1 (f00d)\r\n"}}},
         {"pwsh [--version]", "node [--version]", "npm [--version]", "quorvane [--version]",
          "cmd [/c] [quorvane] [--version]", "powershell [-NoProfile] [-Command] [quorvane --version]"},
         {"7.4.1", "v20.11.0", "10.2.4", "2.6.1"}},
        {"attempts that print nothing or no version move on to PowerShell 7",
         {{"pwsh", {"PowerShell 7.4.1\nQuorvane 3.0.0 (beta)\n"}},
          {"node", {"v20.11.0\n"}},
          {"npm", {"10.2.4\n"}},
          {"quorvane", {""}},
          {"cmd", {"\n\n"}},
          {"powershell", failing}},
         {"pwsh [--version]", "node [--version]", "npm [--version]", "quorvane [--version]",
          "cmd [/c] [quorvane] [--version]", "powershell [-NoProfile] [-Command] [quorvane --version]",
          "pwsh [-NoProfile] [-Command] [quorvane --version]"},
         {"(beta)", "v20.11.0", "10.2.4", "3.0.0"}},
        {"node and npm installed after start: the PowerShell fallback finds them",
         {{"pwsh", failing},
          {"node", failing},
          {"npm", failing},
          {"quorvane", {"quorvane 2.5.0\n"}},
          {"powershell", {"  v22.1.0\r\n"}}},
         {"pwsh [--version]", "node [--version]",
          "powershell [-NoProfile] [-Command] [" + kNodeFallback + "]", "npm [--version]",
          "powershell [-NoProfile] [-Command] [" + kNpmFallback + "]", "quorvane [--version]"},
         {"", "v22.1.0", "v22.1.0", "2.5.0"}},
        {"lines before the version (npm's warnings, Wine's echo of npm.cmd): the version line",
         {{"pwsh", {"PowerShell 7.4.1\n"}},
          {"node", {"(node:42) ExperimentalWarning: something\r\nv22.12.0\r\n"}},
          {"npm", {"\r\nC:\\>:: Created by npm, please don't edit manually.\r\n"
                   "npm warn config global `--global`, `--local` are deprecated. Use `--location=global` instead.\r\n"
                   "10.9.4  \r\n"}},
          {"quorvane", {"Quorvane 2.5.0 (abc1234)\n"}}},
         {"pwsh [--version]", "node [--version]", "npm [--version]", "quorvane [--version]"},
         {"7.4.1", "v22.12.0", "10.9.4", "2.5.0"}},
        {"several lines and none a version: the whole text",
         {{"pwsh", failing},
          {"node", {"first line\nsecond line\n"}},
          {"npm", {"npm warn x\nnot yet\n"}},
          {"quorvane", {"Quorvane 2.5.0 (abc1234)\n"}}},
         {"pwsh [--version]", "node [--version]", "npm [--version]", "quorvane [--version]"},
         {"", "first line\nsecond line", "npm warn x\nnot yet", "2.5.0"}},
        {"white space from a successful direct query: not installed, no fallback",
         {{"pwsh", {"   \n"}},
          {"node", {" \r\n"}},
          {"npm", {"\t"}},
          {"quorvane", {"Quorvane 2.5.0 (abc1234)"}},
          {"powershell", {"v22.1.0\n"}}},
         {"pwsh [--version]", "node [--version]", "npm [--version]", "quorvane [--version]"},
         {"", "", "", "2.5.0"}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        // Built anew for each scenario, so neither programs nor logged calls carry over. It must
        // outlive the check and the reading of the log.
        FakeTools fakes(s.tools);
        qv::EnvStatus st = qv::CheckEnvironment();
        EXPECT_EQ(fakes.calls(), s.calls);
        expectStatus(st, s.status);
    }
}

TEST(EnvCheck, NoProgramsAtAll)
{
    // Here the programs cannot be found on PATH at all, unlike the scenarios where they start and
    // return 1. Both must end in the same empty status.
    TempDir empty;
    EnvGuard path("PATH", empty.str());
    expectStatus(qv::CheckEnvironment(), {});
}

TEST(EnvCheck, PwshVersionWords)
{
    // The version is the last word after trimming, and a lone word is accepted too. In the last
    // case the literal is split after \x80, because a hex escape would otherwise swallow the digit
    // 7 that follows.
    struct Case {
        const char* out;
        const char* version;
    } cases[] = {
        {"PowerShell 7.4.1\n", "7.4.1"},
        {"  PowerShell \t  7.5.0-preview.2  \r\n", "7.5.0-preview.2"},
        {"7.4.1\n", "7.4.1"},
        {"\xE3\x80\x80" "7.4.1\xC2\xA0\n", "7.4.1"}, // ideographic space, no-break space
    };
    for (const Case& c : cases) {
        FakeTools fakes(Tools {{"pwsh", {c.out}}});
        EXPECT_EQ(qv::detectPwsh(), c.version) << c.out;
    }
}

// The real `pwsh --version` output, as PowerShell 7 itself prints it.
TEST(EnvCheck, RealPwshVersion)
{
#ifndef QV_PWSH
    GTEST_SKIP() << "no PowerShell 7 configured for the tests (tools/powershell.sh)";
#else
    // Gives the real PowerShell a temporary home directory for both runs below.
    TempDir home;
    EnvGuard homeVar("HOME", home.str());
    // Asks PowerShell for its own version by full path, giving an expected value that does not
    // depend on the PATH lookup or parsing under test.
    qv::Output own = qv::runHiddenStdout(QV_PWSH, {"-NoProfile", "-Command", "$PSVersionTable.PSVersion.ToString()"});
    ASSERT_FALSE(own.err) << own.err.text();
    std::string want = own.bytes;
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
    // Without this, an empty answer would match a detector that found nothing, and the test would
    // pass for the wrong reason.
    ASSERT_FALSE(want.empty());

    TempDir bin;
    // The link gives the configured executable the name the detector looks for, in a directory
    // that becomes the whole PATH.
    fs::create_symlink(QV_PWSH, bin.path() / "pwsh");
    EnvGuard path("PATH", bin.str());
    EXPECT_EQ(qv::detectPwsh(), want);
#endif
}

#ifdef _WIN32
TEST(EnvCheck, QuorvaneAsACommandScript)
{
    // What npm installs for a global package: quorvane.cmd, found through PATHEXT.
    FakeTools fakes(Tools {});
    // No fakes were requested, so this script is the only program in the directory on PATH.
    writeFile(fakes.dir().path() / "quorvane.cmd", "@echo Quorvane 2.5.0 (abc1234)\r\n");
    // Set explicitly so that the lookup of .CMD does not depend on the machine's own setting.
    EnvGuard ext("PATHEXT", std::string(".COM;.EXE;.BAT;.CMD"));
    EXPECT_EQ(qv::detectQuorvane(), "2.5.0");
}
#endif

// Covers two routes. Text holding "Quorvane", a version and a parenthesised word gives that
// version, uncut even at 30 digits. Other text is trimmed, loses a leading "Quorvane " and then
// "quorvane ", then "v" and "V", and its first line is cut to 24 code points plus "...".
TEST(ParseQuorvaneVersion, Cases)
{
    // The order of prefixes shows in two cases: "Quorvane quorvane v2.5.0" loses both words and
    // gives 2.5.0, while "quorvane Quorvane 2.5.0" loses only the first. A hyphen or nothing
    // inside the parentheses, as in "(abc-1234)", takes the second route, so the parentheses stay
    // in the result.
    struct Case {
        std::string text;
        std::string version;
    } cases[] = {
        {"Quorvane 2.5.0 (abc1234)\n", "2.5.0"},
        {"Quorvane v2.5.0 (abc1234)", "2.5.0"},
        {"Quorvane vV2.5.0 (abc1234)", "2.5.0"},
        {"Quorvane Vv2.5.0 (abc1234)", "v2.5.0"}, // only "v" then "V" are taken off
        {"Quorvane vv2.5.0 (abc1234)", "v2.5.0"},
        {"starting...\nQuorvane\n2.5.0\n(abc_12)\nmore", "2.5.0"}, // the match may span lines
        {"warning: old config\nQuorvane 2.5.0 (abc1234)", "2.5.0"},
        {"Quorvane    2.5.0-rc.1+build.7    (x)", "2.5.0-rc.1+build.7"},
        {"quorvane 2.5.0 (abc1234)", "2.5.0 (abc1234)"}, // the expression is case-sensitive
        {"Quorvane 2.5.0 (abc-1234)", "2.5.0 (abc-1234)"},
        {"Quorvane 2.5.0 ()", "2.5.0 ()"},
        {"2.5.0", "2.5.0"},
        {"  2.5.0  \n", "2.5.0"},
        {"quorvane 2.5.0", "2.5.0"},
        {"Quorvane v2.5.0", "2.5.0"},
        {"Quorvane quorvane v2.5.0", "2.5.0"},
        {"quorvane Quorvane 2.5.0", "Quorvane 2.5.0"},
        {"vV2.5.0", "2.5.0"},
        {"v2.5.0   \nsecond line", "2.5.0   "}, // blanks before the line break stay
        {"2.5.0\r\nsecond", "2.5.0"},
        {"Quorvane", "Quorvane"},
        {"Quorvane ", "Quorvane"}, // trimmed before the prefix is looked for
        {"", ""},
        {" \r\n\t ", ""},
        {"123456789012345678901234", "123456789012345678901234"},
        {"123456789012345678901234567890", "123456789012345678901234..."},
        {"Quorvane v123456789012345678901234567890", "123456789012345678901234..."},
        // 24 code points are kept whole; from 25 on the text is cut after the 24th.
        {"版本号是一二三四五六七八九十一二三四五六七八九十", "版本号是一二三四五六七八九十一二三四五六七八九十"},
        {"版本号是一二三四五六七八九十一二三四五六七八九十甲", "版本号是一二三四五六七八九十一二三四五六七八九十..."},
        {"Quorvane 123456789012345678901234567890 (long)", "123456789012345678901234567890"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv::parseQuorvaneVersion(c.text), c.version) << "input: " << c.text;
}
