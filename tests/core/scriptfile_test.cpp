/*
 * Checks that the PowerShell scripts built into the program equal the files in the source tree,
 * and that they can be written to uniquely named temp files and called by a quoted command.
 * writeScriptFileIn() takes the folder as an argument, while writeScriptFile() is tested through
 * the temp folder that the environment names. A result carries separate errors for creating and
 * for writing, and the tests check createErr before they use the path. TempProfile supplies a
 * fresh folder for each test that writes.
 */
#include "core/install/scriptfile.h"

#include "core/install/embedded_scripts.h"
#include "core/system/fsutil.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using qv::test::TempProfile;
using qv::test::slurp;

namespace {

// Source-tree paths are Unix paths; under Wine they live on drive Z:.
std::string hostPath(std::string p)
{
#ifdef _WIN32
    // "/src/a.ps1" becomes "Z:\src\a.ps1". A path that does not start with a slash, the empty one
    // included, is returned unchanged.
    if (!p.empty() && p[0] == '/') {
        p = "Z:" + p;
        for (char& c : p) c = c == '/' ? '\\' : c;
    }
#endif
    return p;
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(qv::toPath(dir))) names.push_back(qv::fromPath(e.path().filename()));
    return names;
}

// Restores one environment variable at the end of a test.
struct EnvGuard {
    // saved is read through the member name, since n has already been moved from. This relies on
    // name being declared before saved, because members are initialised in the order of
    // declaration.
    explicit EnvGuard(std::string n) : name(std::move(n)), saved(qv::getEnv(name)) {}
    ~EnvGuard()
    {
        // An empty optional means that the variable was not set, which differs from set to an
        // empty text, so it is removed again rather than set to "".
        if (saved) qv::setEnv(name, *saved);
        else qv::unsetEnv(name);
    }
    std::string name;
    std::optional<std::string> saved;
};

} // namespace

TEST(EmbeddedScripts, MatchTheFilesOnDiskByteForByte)
{
    const struct {
        const char* file;
        std::string_view embedded;
    } cases[] = {
        {"install-node.ps1", qv::installNodeScript()},
        {"uninstall-quorvane.ps1", qv::uninstallQuorvaneScript()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto disk = qv::readFile(hostPath(std::string(QV_SOURCE_DIR) + "/scripts/" + c.file));
        ASSERT_FALSE(disk.err) << disk.err.text();
        EXPECT_FALSE(c.embedded.empty());
        EXPECT_TRUE(disk.bytes == c.embedded);
    }
    // An unknown name gives an empty view rather than an error, so callers have to test for empty.
    EXPECT_TRUE(qv::embeddedScript("missing.ps1").empty());
}

TEST(ScriptFile, WritesTheBytesUnderANameFromThePattern)
{
    TempProfile dir;
    const struct {
        const char* pattern;
        const char* re;
    } cases[] = {
        {"install-node-*.ps1", "install-node-[0-9]+\\.ps1"},
        {"uninstall-qv-*.ps1", "uninstall-qv-[0-9]+\\.ps1"},
    };
    // The explicit length is needed because of the zero byte: 32 bytes stand before it and 7 after
    // it, 40 with the zero itself. Without the length the string would stop at 32, and the test
    // would no longer show that a zero byte survives.
    const std::string bytes = std::string("\xEF\xBB\xBF no BOM is added or removed\r\n\0 zero\r\n", 40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const qv::ScriptFile f = qv::writeScriptFileIn(dir.path(), c.pattern, bytes);
        ASSERT_FALSE(f.createErr) << f.createErr.text();
        ASSERT_FALSE(f.writeErr) << f.writeErr.text();
        EXPECT_EQ(qv::fromPath(qv::toPath(f.path).parent_path()), dir.path());
        EXPECT_TRUE(std::regex_match(qv::fromPath(qv::toPath(f.path).filename()), std::regex(c.re)));
        EXPECT_EQ(slurp(f.path), bytes);
    }
    // One file for each pattern and nothing else: no temporary leftovers stay in the folder.
    EXPECT_EQ(filesIn(dir.path()).size(), 2u);
}

TEST(ScriptFile, EveryCallMakesANewFileEvenFromManyThreads)
{
    TempProfile dir;
    constexpr int kThreads = 8, kEach = 25;
    // Sized before the threads start and not resized later. Each thread appends to its own inner
    // vector, so no lock is needed.
    std::vector<std::vector<qv::ScriptFile>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The number in the text is different for each call: thread 3 in its fifth round
            // writes #79 (3 * 25 + 4). A file that two calls shared would show the wrong number
            // below.
            for (int i = 0; i < kEach; ++i)
                made[t].push_back(qv::writeScriptFileIn(dir.path(), "install-node-*.ps1", "#" + std::to_string(t * kEach + i)));
        });
    for (auto& th : threads) th.join();

    std::set<std::string> paths;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            const auto& f = made[t][i];
            ASSERT_FALSE(f.createErr) << f.createErr.text();
            paths.insert(f.path);
            EXPECT_EQ(slurp(f.path), "#" + std::to_string(t * kEach + i)); // nobody wrote over it
        }
    // 8 * 25 = 200 different paths, and as many files in the folder, so no name was handed out
    // twice.
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(filesIn(dir.path()).size(), paths.size());
}

TEST(ScriptFile, MissingFolderIsACreateErrorAndNoFile)
{
    TempProfile dir;
    const std::string missing = dir.file("no-such-folder");
    const qv::ScriptFile f = qv::writeScriptFileIn(missing, "install-node-*.ps1", "x");
    ASSERT_TRUE(f.createErr);
    EXPECT_NE(f.createErr.text().find("install-node-"), std::string::npos) << f.createErr.text();
    // When creation fails, writing is not attempted: writeErr stays empty, and so does the path.
    // The missing folder is not made on the way.
    EXPECT_FALSE(f.writeErr);
    EXPECT_TRUE(f.path.empty());
    EXPECT_FALSE(fs::exists(qv::toPath(missing)));
}

TEST(ScriptFile, TempFolderFollowsTheEnvironment)
{
    TempProfile dir;
#ifdef _WIN32
    EnvGuard tmp("TMP");
    qv::setEnv("TMP", dir.path() + "\\");
    EXPECT_EQ(qv::tempFolder(), dir.path()); // without the trailing separator
#else
    EnvGuard tmp("TMPDIR");
    qv::setEnv("TMPDIR", dir.path());
    EXPECT_EQ(qv::tempFolder(), dir.path());
    qv::unsetEnv("TMPDIR");
    EXPECT_EQ(qv::tempFolder(), "/tmp");
#endif
    // Sets the variable again under whichever name this platform uses, since the Unix branch has
    // just removed it. The guard is declared after dir and therefore restores the variable before
    // the folder is deleted.
    qv::setEnv(tmp.name, dir.path());
    const qv::ScriptFile f = qv::writeScriptFile("uninstall-qv-*.ps1", "y");
    ASSERT_FALSE(f.createErr) << f.createErr.text();
    EXPECT_EQ(qv::fromPath(qv::toPath(f.path).parent_path()), dir.path());
}

TEST(ScriptFile, CallCommandQuotesThePathForPowerShell)
{
    // Inside single quotes PowerShell reads a doubled quote as one literal quote, so O'Brien
    // becomes O''Brien. The leading & makes it run the string as a command instead of printing it.
    // A typographic quote is doubled with its own kind, not replaced by a plain one.
    const struct {
        const char* path;
        const char* command;
    } cases[] = {
        {"C:\\Users\\lin\\AppData\\Local\\Temp\\install-node-1.ps1",
         "& 'C:\\Users\\lin\\AppData\\Local\\Temp\\install-node-1.ps1'"},
        {"C:\\Users\\O'Brien\\Temp\\a b.ps1", "& 'C:\\Users\\O''Brien\\Temp\\a b.ps1'"},
        {"/tmp/it's/''/x.ps1", "& '/tmp/it''s/''''/x.ps1'"},
        // Typographic single quotes end a PowerShell string too.
        {"C:\\Users\\O\u2019Brien\\\u2018t\u201b\u201a.ps1",
         "& 'C:\\Users\\O\u2019\u2019Brien\\\u2018\u2018t\u201b\u201b\u201a\u201a.ps1'"},
        // Other characters, double quotes and $ included, are literal in single quotes.
        {"C:\\用户\\\"$env:x\"\u201c.ps1", "& 'C:\\用户\\\"$env:x\"\u201c.ps1'"},
        {"", "& ''"},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::powershellCallCommand(c.path), c.command) << c.path;
}
