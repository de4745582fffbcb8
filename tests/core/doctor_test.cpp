#include "cpu_load.h"
#include "proc_fixture.h"
#include "testenv.h"

#include "core/checks/doctor.h"
#include "core/checks/envcheck.h"
#include "core/process/process.h"
#include "core/system/stored_env.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

using namespace qvtest;
using qv::CheckResult;
using qv::CheckState;
using qv::FixKind;
using qv::SearchPaths;
using qv::Shell;
using qv::StoredValue;

namespace {

using namespace std::chrono_literals;

constexpr auto kShortLimit = 700ms; // for programs told to hang
constexpr const char* kForever = "600000";

std::string joinList(const std::vector<std::string>& dirs)
{
    std::string s;
    for (const std::string& d : dirs)
        s += (s.empty() ? "" : std::string(1, kPathListSep)) + d;
    return s;
}

StoredValue stored(const std::string& raw, bool expandType = true)
{
    StoredValue v;
    v.exists = true;
    v.raw = raw;
    v.expandType = expandType;
    return v;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string allText(const CheckResult& r)
{
    std::string s = r.summary;
    for (const std::string& d : r.details)
        s += "\n" + d;
    return s;
}

// Fake programs in folders of their own, each answering from files beside it (fakeprog.cpp),
// a private profile, a private stand-in for the stored environment and a PATH that holds no
// program, so that nothing real is ever run.
class Sandbox {
public:
    Sandbox()
        : fake_("QV_FAKE_DIR", root_.str()), stored_("QV_STORED_ENV_DIR", (root_.path() / "stored").string()),
          path_("PATH", dir("no-programs"))
    {
    }

    // A folder under the sandbox, created on first use.
    std::string dir(const std::string& name) const
    {
        fs::path p = root_.path() / name;
        fs::create_directories(p);
        return p.string();
    }

    // Puts a fake `name` into folder that prints out, exits with rc and first sleeps ms.
    void fake(const std::string& folder, const std::string& name, const std::string& out, int rc = 0,
              const char* ms = nullptr) const
    {
        fs::path d = dir(folder);
        fs::copy_file(helperExe("fakeprog"), d / (name + kExe), fs::copy_options::overwrite_existing);
        writeFile(d / (name + ".out"), out);
        writeFile(d / (name + ".rc"), std::to_string(rc));
        if (ms)
            writeFile(d / (name + ".ms"), ms);
    }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::string all = readFile(root_.path() / "calls.log");
        for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(all.substr(start, end - start));
        return lines;
    }

private:
    TempDir root_;
    qv::test::TempProfile profile_;
    EnvGuard fake_;
    EnvGuard stored_;
    EnvGuard path_;
};

// The fake programs' calls. One told to hang may be ended by its time limit before it has even
// written its call down (a start under Wine on a busy machine can outlast 0.7 s), so for those
// no call is as good as the right one.
void expectCalled(const Sandbox& box, const std::vector<std::string>& expected, bool cutShort)
{
    const std::vector<std::string> calls = box.calls();
    if (cutShort && calls.empty())
        return;
    EXPECT_EQ(calls, expected);
}

// The folder npm's global commands land in for a prefix.
std::string npmBin(const std::string& prefix)
{
#ifdef _WIN32
    return prefix;
#else
    return prefix + "/bin";
#endif
}

// The stored user and machine Path, seeded and read back without the code under test: the
// stand-in's file on POSIX, the (private) Wine registry on Windows, restored at the end.
class StoredEnv {
public:
    struct Raw {
        std::string value;
        bool expand = false;
    };

    StoredEnv()
    {
#ifdef _WIN32
        savedUser_ = readKey(HKEY_CURRENT_USER, kUser);
        savedMachine_ = readKey(HKEY_LOCAL_MACHINE, kMachine);
#endif
    }
    ~StoredEnv()
    {
#ifdef _WIN32
        writeKey(HKEY_CURRENT_USER, kUser, savedUser_);
        writeKey(HKEY_LOCAL_MACHINE, kMachine, savedMachine_);
#endif
    }
    StoredEnv(const StoredEnv&) = delete;
    StoredEnv& operator=(const StoredEnv&) = delete;

    void setUser(const std::optional<Raw>& v)
    {
#ifdef _WIN32
        writeKey(HKEY_CURRENT_USER, kUser, v);
#else
        set("user", v);
#endif
    }
    void setMachine(const std::optional<Raw>& v)
    {
#ifdef _WIN32
        writeKey(HKEY_LOCAL_MACHINE, kMachine, v);
#else
        set("machine", v);
#endif
    }
    std::optional<Raw> user() const
    {
#ifdef _WIN32
        return readKey(HKEY_CURRENT_USER, kUser);
#else
        nlohmann::json doc = load();
        if (!doc.contains("user"))
            return std::nullopt;
        return Raw {doc["user"]["value"].get<std::string>(), doc["user"]["type"] == "REG_EXPAND_SZ"};
#endif
    }
    // How many times running programs were told about a change (the stand-in's log; Windows
    // leaves no trace to count).
    std::optional<std::size_t> broadcasts() const
    {
#ifdef _WIN32
        return std::nullopt;
#else
        std::string log = readFile(fs::path(*getEnv("QV_STORED_ENV_DIR")) / "broadcast.log");
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
#endif
    }

private:
#ifdef _WIN32
    static constexpr const wchar_t* kUser = L"Environment";
    static constexpr const wchar_t* kMachine = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

    static std::optional<Raw> readKey(HKEY root, const wchar_t* key)
    {
        DWORD type = 0, size = 0;
        const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
        if (RegGetValueW(root, key, L"Path", flags, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring w(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(w.size() * sizeof(wchar_t));
        EXPECT_EQ(RegGetValueW(root, key, L"Path", flags, &type, w.data(), &size), ERROR_SUCCESS);
        w.resize(wcslen(w.c_str()));
        int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
        return Raw {s, type == REG_EXPAND_SZ};
    }
    static void writeKey(HKEY root, const wchar_t* key, const std::optional<Raw>& v)
    {
        if (!v) {
            RegDeleteKeyValueW(root, key, L"Path");
            return;
        }
        std::wstring w = wide(v->value);
        ASSERT_EQ(RegSetKeyValueW(root, key, L"Path", v->expand ? REG_EXPAND_SZ : REG_SZ, w.c_str(),
                                  static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    std::optional<Raw> savedUser_, savedMachine_;
#else
    static fs::path file() { return fs::path(*getEnv("QV_STORED_ENV_DIR")) / "environment.json"; }
    static nlohmann::json load()
    {
        std::string text = readFile(file());
        return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
    }
    static void set(const char* scope, const std::optional<Raw>& v)
    {
        nlohmann::json doc = load();
        if (v)
            doc[scope] = {{"value", v->value}, {"type", v->expand ? "REG_EXPAND_SZ" : "REG_SZ"}};
        else
            doc.erase(scope);
        fs::create_directories(file().parent_path());
        writeFile(file(), doc.dump());
    }
#endif
};

} // namespace

// ---------------------------------------------------------------- pure pieces

TEST(DoctorRules, NodeVersionRule)
{
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"v22.19.0\n", true},   {"v22.19.0\r\n", true}, {"v22.20.1", true},  {"v23.0.0", true},
        {"v100.1.0", true},     {"v24.1.0-nightly", true}, {"v22.18.9", false}, {"v21.99.0", false},
        {"v8.19.0", false},     {"22.19.0", false},     {"v22.19", false},   {"v22", false},
        {"", false},            {"node v24.0.0", false}, {"V24.0.0", false}, {"v22.x.0", false},
        {"v99999999999999999999.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::nodeVersionMeetsRule(c.text), c.ok) << c.text;
}

TEST(DoctorRules, FoldersComparedByThePlatformsRule)
{
    const qv::PathRules win {';', true}, posix {':', false};
    const struct {
        const char* a;
        const char* b;
        const qv::PathRules& rules;
        bool same;
    } cases[] = {
        {R"(C:\Users\Li\AppData\Roaming\npm)", R"(c:\users\li\appdata\roaming\NPM\)", win, true},
        {R"(C:\npm\\)", R"(C:\npm)", win, true},
        {R"("C:\Program Files\nodejs")", R"(C:\Program Files\nodejs\)", win, true},
        {R"(C:/tools/npm)", R"(C:\tools\npm)", win, true},
        {R"(C:\npm)", R"(C:\npm2)", win, false},
        {R"(C:\npm)", "", win, false},
        {"", "", win, false},
        {"/home/li/.npm-global/bin/", "/home/li/.npm-global/bin", posix, true},
        {"/home/li/Bin", "/home/li/bin", posix, false},
        {"/", "/", posix, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::sameFolder(c.a, c.b, c.rules), c.same) << c.a << " | " << c.b;
}

TEST(DoctorRules, AppendingLeavesEveryOtherByteAlone)
{
    const qv::PathRules win {';', true}, posix {':', false};
    const struct {
        const char* what;
        const char* old;
        const char* folder;
        const qv::PathRules& rules;
        const char* expected;
    } cases[] = {
        {"empty value: the folder alone", "", R"(C:\npm)", win, R"(C:\npm)"},
        {"appended after a separator", R"(%USERPROFILE%\bin;C:\x)", R"(C:\npm)", win, R"(%USERPROFILE%\bin;C:\x;C:\npm)"},
        {"trailing separator reused", R"(C:\x;)", R"(C:\npm)", win, R"(C:\x;C:\npm)"},
        {"odd spacing and empty entries kept", R"( C:\x ;;C:\y)", R"(C:\npm)", win, R"( C:\x ;;C:\y;C:\npm)"},
        {"present in another case: unchanged", R"(C:\x;c:\NPM\;C:\y)", R"(C:\npm)", win, R"(C:\x;c:\NPM\;C:\y)"},
        {"quoted entry holding ';' matched whole", R"("C:\a;b";C:\y)", R"(C:\a;b)", win, R"("C:\a;b";C:\y)"},
        {"a quoted half is no match", R"("C:\a;b")", R"(C:\a)", win, R"("C:\a;b";C:\a)"},
        {"POSIX: case counts", "/usr/bin:/opt/Npm/bin", "/opt/npm/bin", posix, "/usr/bin:/opt/Npm/bin:/opt/npm/bin"},
        {"POSIX: present with trailing slash", "/usr/bin:/opt/npm/bin/", "/opt/npm/bin", posix, "/usr/bin:/opt/npm/bin/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::appendToPathList(c.old, c.folder, c.rules), c.expected) << c.what;
}

TEST(DoctorRules, NewTerminalPathIsMachineThenUserExpandedByType)
{
    EnvGuard var("QV_DOCTOR_HOME", std::string("/sandbox/home"));
    const std::string sep(1, kPathListSep);
    SearchPaths p;
    p.inherited = "/ignored";
    p.machine = stored("/m1" + sep + "%QV_DOCTOR_HOME%/m2", true);
    p.user = stored("%QV_DOCTOR_HOME%/u1" + sep + "%QV_DOCTOR_UNSET_VAR%/u2", false);
    // REG_SZ values are not expanded for new processes; unknown references stay as written.
    EXPECT_EQ(p.newTerminal(), "/m1" + sep + "/sandbox/home/m2" + sep + "%QV_DOCTOR_HOME%/u1" + sep +
                                   "%QV_DOCTOR_UNSET_VAR%/u2");
    p.user.expandType = true;
    EXPECT_EQ(p.newTerminal(), "/m1" + sep + "/sandbox/home/m2" + sep + "/sandbox/home/u1" + sep +
                                   "%QV_DOCTOR_UNSET_VAR%/u2");
    p.machine = StoredValue();
    EXPECT_EQ(p.newTerminal(), "/sandbox/home/u1" + sep + "%QV_DOCTOR_UNSET_VAR%/u2");
}

TEST(DoctorRules, OwnPathFollowsTheStoredOnes)
{
    const std::string sep(1, kPathListSep);
    const auto list = [&](std::initializer_list<std::string> folders) {
        std::string out;
        for (const std::string& f : folders) out += (out.empty() ? "" : sep) + f;
        return out;
    };
    const std::string quotedSep = "\"/a" + sep + "b\"";
    struct Case {
        const char* what;
        std::string inherited;
        std::optional<std::string> machine, user;
        std::string expected;
    } cases[] = {
        {"nothing stored: the inherited PATH as it is", list({"/x", "/y"}), std::nullopt, std::nullopt, list({"/x", "/y"})},
        {"a folder added since start comes in, the stored order first", list({"/m", "/u"}), "/m", list({"/u", "/node"}),
         list({"/m", "/u", "/node"})},
        {"inherited folders no longer stored stay, after the stored ones", list({"/parent", "/m"}), "/m", "/u",
         list({"/m", "/u", "/parent"})},
        {"an inherited folder with the separator keeps its quotes", quotedSep, "/m", std::nullopt,
         "/m" + sep + quotedSep},
    };
    for (const Case& c : cases) {
        SearchPaths p;
        p.inherited = c.inherited;
        if (c.machine) p.machine = stored(*c.machine, false);
        if (c.user) p.user = stored(*c.user, false);
        EXPECT_EQ(qv::pathFollowingStored(p), c.expected) << c.what;
    }
}

// A portable Node.js installed after start: this program's children find it once PATH follows.
TEST(DoctorRules, FollowingTheStoredPathReachesChildren)
{
    Sandbox box;
    StoredEnv env;
    box.fake("portable-node", "node", "v22.22.2\n");
    env.setUser(StoredEnv::Raw {box.dir("portable-node"), true});
    EXPECT_TRUE(qv::runHidden("node", {"--version"}).err);
    EXPECT_TRUE(qv::followStoredPath());
    EXPECT_EQ(qv::detectNode(), "v22.22.2");
    EXPECT_FALSE(qv::followStoredPath()) << "a second call has nothing to add";
}

TEST(DoctorRules, ExpansionOfReferences)
{
    EnvGuard a("QV_DOCTOR_A", std::string("alpha"));
    EnvGuard unset("QV_DOCTOR_NOPE", std::nullopt);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%QV_DOCTOR_A%", "alpha"},
        {"x%QV_DOCTOR_A%y%QV_DOCTOR_A%z", "xalphayalphaz"},
        {"%QV_DOCTOR_NOPE%", "%QV_DOCTOR_NOPE%"},
        {"%QV_DOCTOR_NOPE%QV_DOCTOR_A%", "%QV_DOCTOR_NOPE%QV_DOCTOR_A%"},
        {"%QV_DOCTOR_NOPE%%QV_DOCTOR_A%", "%QV_DOCTOR_NOPE%alpha"},
        {"50% off", "50% off"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::expandEnvReferences(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------- timed runs and lookups

TEST(DoctorRun, LimitEndsAHangingProgramAndKeepsItsOutput)
{
    Sandbox box;
    box.fake("bin", "hangs", "partial answer\n", 0, kForever);
    box.fake("bin", "quick", "v24.1.0\n", 3);
    const std::string bin = box.dir("bin");
    auto hung = withTimeout("hanging child", [&] { return qv::runHiddenLimited((fs::path(bin) / "hangs").string(), {}, kShortLimit); });
    EXPECT_TRUE(hung.timedOut);
    EXPECT_EQ(hung.err.text(), "timed out after 0.7 s");
    EXPECT_EQ(hung.bytes, "partial answer\n");

    auto quick = withTimeout("quick child", [&] { return qv::runHiddenLimited((fs::path(bin) / "quick").string(), {"-v"}, 60s); });
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.err.text(), "exit status 3");
    EXPECT_EQ(quick.bytes, "v24.1.0\n");

    auto missing = qv::runHiddenLimited((fs::path(bin) / "absent").string(), {}, 60s);
    EXPECT_TRUE(missing.err);
    EXPECT_FALSE(missing.timedOut);
}

TEST(DoctorRun, LookPathAllFollowsTheListInOrder)
{
    Sandbox box;
    box.fake("a", "node", "");
    box.fake("c", "node", "");
    box.dir("b");
    const std::string a = box.dir("a"), b = box.dir("b"), c = box.dir("c");
    auto found = qv::lookPathAll("node", joinList({c, "relative", b, a}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(fs::path(found[0]).parent_path(), fs::path(c));
    EXPECT_EQ(fs::path(found[1]).parent_path(), fs::path(a));
    EXPECT_TRUE(qv::lookPathAll("node", "").empty());
    EXPECT_TRUE(qv::lookPathAll("", a).empty());
    // lookPath itself still takes the first from PATH.
    EnvGuard path("PATH", joinList({b, a, c}));
    EXPECT_EQ(fs::path(qv::lookPath("node").path).parent_path(), fs::path(a));
}

// ---------------------------------------------------------------- checks

TEST(DoctorNode, Scenarios)
{
    struct Node {
        const char* folder;
        const char* out;
        const char* ms = nullptr;
    };
    const struct Case {
        const char* what;
        std::vector<Node> nodes;
        std::vector<const char*> stored;    // folders on the stored user Path
        std::vector<const char*> inherited; // folders on this program's PATH
        CheckState state;
        std::vector<const char*> inText;
        std::size_t detailLines;
        bool timedOut = false;
    } cases[] = {
        {"one new node", {{"n1", "v22.19.0\n"}}, {"n1"}, {"n1"}, CheckState::Pass, {"v22.19.0"}, 1},
        {"one old node", {{"n1", "v20.11.0\n"}}, {"n1"}, {"n1"}, CheckState::Fail, {"v20.11.0", "22.19"}, 1},
        {"old wins over a new one later on the path",
         {{"old", "v18.0.0\n"}, {"new", "v24.2.0\n"}},
         {"old", "new"},
         {},
         CheckState::Fail,
         {"v18.0.0", "v24.2.0", "用不上", "新终端使用这一个"},
         2},
        {"new wins over an old one later on the path",
         {{"old", "v18.0.0\n"}, {"new", "v24.2.0\n"}},
         {"new", "old"},
         {"new"},
         CheckState::Pass,
         {"v24.2.0", "共有 2 个", "不会被使用"},
         2},
        {"the same folder twice is one node", {{"n1", "v23.1.0\n"}}, {"n1", "n1"}, {"n1"}, CheckState::Pass, {"v23.1.0"}, 1},
        {"a shape without the v is too old", {{"n1", "22.19.0\n"}}, {"n1"}, {"n1"}, CheckState::Fail, {"22.19.0"}, 1},
        {"only this program's PATH has node", {{"n1", "v24.0.0\n"}}, {}, {"n1"}, CheckState::Fail, {"启动时"}, 0},
        {"no node anywhere", {}, {"empty"}, {"empty"}, CheckState::Fail, {"没有找到 Node.js"}, 0},
        {"node -v hangs", {{"n1", "", kForever}}, {"n1"}, {}, CheckState::Warn, {"已被停止", "并不表示程序有问题"}, 1, true},
        {"this program's PATH points elsewhere",
         {{"stale", "v16.0.0\n"}, {"fresh", "v22.19.3\n"}},
         {"fresh"},
         {"stale"},
         CheckState::Pass,
         {"v22.19.3", "旧副本"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        for (const Node& n : c.nodes)
            box.fake(n.folder, "node", n.out, 0, n.ms);
        auto dirs = [&](const std::vector<const char*>& names) {
            std::vector<std::string> out;
            for (const char* n : names)
                out.push_back(box.dir(n));
            return joinList(out);
        };
        SearchPaths p;
        p.user = stored(dirs(c.stored));
        p.inherited = dirs(c.inherited);
        CheckResult r = withTimeout(c.what, [&] { return qv::checkNode(p, c.timedOut ? kShortLimit : 60s); });
        EXPECT_EQ(r.id, qv::CheckId::Node);
        EXPECT_EQ(r.state, c.state) << r.summary;
        EXPECT_EQ(r.timedOut, c.timedOut);
        EXPECT_EQ(r.details.size(), c.detailLines) << allText(r);
        for (const char* part : c.inText)
            EXPECT_TRUE(contains(allText(r), part)) << part << " in " << allText(r);
        // Every failure points to the portable installation; a pass offers nothing, and neither
        // does a node that ran out of time (nothing says it is the wrong one).
        EXPECT_EQ(r.fix.kind, c.state == CheckState::Fail ? FixKind::PortableNode : FixKind::None);
        EXPECT_EQ(r.fix.description.empty(), c.state != CheckState::Fail);
    }
}

TEST(DoctorNpmPath, Scenarios)
{
    EnvGuard var("QV_DOCTOR_NPM_HOME", std::nullopt);
    enum Where { UserPath, MachinePath, UserReference, UserReferenceNoExpand, NotStored, OtherCase };
    const struct Case {
        const char* what;
        Where where;
        const char* npmOut;
        int npmRc;
        const char* ms;
        CheckState state;
        FixKind fix;
        bool timedOut;
    } cases[] = {
        {"on the user's Path", UserPath, "%s\n", 0, nullptr, CheckState::Pass, FixKind::None, false},
        {"on the machine's Path", MachinePath, "%s\n", 0, nullptr, CheckState::Pass, FixKind::None, false},
        {"through a %VAR% reference", UserReference, "%s\n", 0, nullptr, CheckState::Pass, FixKind::None, false},
        {"a reference in a REG_SZ value is not expanded", UserReferenceNoExpand, "%s\n", 0, nullptr, CheckState::Fail,
         FixKind::AddToUserPath, false},
        {"only on this program's PATH", NotStored, "%s\n", 0, nullptr, CheckState::Fail, FixKind::AddToUserPath, false},
        {"npm notices come before the prefix", UserPath, "npm warn config something\n%s\r\n", 0, nullptr,
         CheckState::Pass, FixKind::None, false},
#ifdef _WIN32
        {"another case and a trailing backslash", OtherCase, "%s\n", 0, nullptr, CheckState::Pass, FixKind::None, false},
#endif
        {"npm fails", UserPath, "%s\n", 1, nullptr, CheckState::Fail, FixKind::None, false},
        {"npm prints nothing", UserPath, "", 0, nullptr, CheckState::Fail, FixKind::None, false},
        {"npm hangs", UserPath, "%s\n", 0, kForever, CheckState::Warn, FixKind::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const std::string prefix = box.dir("npm-prefix");
        const std::string bin = npmBin(prefix);
        fs::create_directories(bin);
        std::string out = c.npmOut;
        if (auto at = out.find("%s"); at != std::string::npos)
            out.replace(at, 2, prefix);
        box.fake("node", "npm", out, c.npmRc, c.ms);
        const std::string nodeDir = box.dir("node");
        const std::string other = box.dir("other");

        SearchPaths p;
        p.inherited = joinList({nodeDir, bin});
        p.machine = stored(nodeDir, false);
        switch (c.where) {
        case UserPath: p.user = stored(joinList({other, bin})); break;
        case MachinePath: p.machine = stored(joinList({nodeDir, bin}), false); break;
        case UserReference:
        case UserReferenceNoExpand:
            setEnv("QV_DOCTOR_NPM_HOME", prefix);
            p.user = stored(joinList({other, npmBin("%QV_DOCTOR_NPM_HOME%")}), c.where == UserReference);
            break;
        case NotStored: p.user = stored(other); break;
        case OtherCase: {
            std::string upper = bin;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
            p.user = stored(joinList({other, upper + "\\"}));
            break;
        }
        }
        CheckResult r = withTimeout(c.what, [&] { return qv::checkNpmGlobalPath(p, c.ms ? kShortLimit : 60s); });
        EXPECT_EQ(r.state, c.state) << r.summary;
        EXPECT_EQ(r.fix.kind, c.fix) << r.summary;
        EXPECT_EQ(r.timedOut, c.timedOut);
        if (c.fix == FixKind::AddToUserPath) {
            EXPECT_EQ(r.fix.folder, bin);
            EXPECT_TRUE(contains(r.fix.description, bin)) << r.fix.description;
            EXPECT_TRUE(contains(r.fix.description, "REG_EXPAND_SZ")) << r.fix.description;
        }
        if (c.state == CheckState::Pass) {
            EXPECT_TRUE(contains(r.summary, bin)) << r.summary;
        }
        expectCalled(box, {"npm [prefix] [-g]"}, c.timedOut);
    }
}

TEST(DoctorNpmPath, MissingNpmOrUnreadablePath)
{
    Sandbox box;
    SearchPaths p;
    p.inherited = box.dir("empty");
    CheckResult r = qv::checkNpmGlobalPath(p, 60s);
    EXPECT_EQ(r.state, CheckState::Fail);
    EXPECT_EQ(r.fix.kind, FixKind::PortableNode);
    EXPECT_TRUE(contains(r.summary, "没有找到 npm")) << r.summary;

    box.fake("node", "npm", box.dir("prefix") + "\n");
    p.inherited = box.dir("node");
    p.user.err = qv::Error::make("access denied");
    r = qv::checkNpmGlobalPath(p, 60s);
    EXPECT_EQ(r.state, CheckState::Fail);
    EXPECT_EQ(r.fix.kind, FixKind::None); // nothing is written over a value that could not be read
    EXPECT_TRUE(contains(r.summary, "access denied")) << r.summary;
}

TEST(DoctorQuorvane, Scenarios)
{
    const struct Case {
        const char* what;
        bool inStored, inInherited;
        const char* out;
        int rc;
        const char* ms;
        CheckState state;
        std::vector<const char*> inText;
    } cases[] = {
        {"found both ways", true, true, "Quorvane 1.4.2 (abc1234)\n", 0, nullptr, CheckState::Pass, {"1.4.2"}},
        {"installed after this program started", true, false, "Quorvane v1.5.0 (f00d)\n", 0, nullptr,
         CheckState::Pass, {"1.5.0", "重新打开"}},
        {"only this program's PATH", false, true, "Quorvane 1.4.2 (abc1234)\n", 0, nullptr, CheckState::Warn,
         {"新打开的终端找不到"}},
        {"nowhere", false, false, "", 0, nullptr, CheckState::Fail, {"没有找到 quorvane"}},
        // There but broken, as a full disk leaves it: not reported as missing.
        {"version fails", true, true, "Error: Cannot find module\n", 1, nullptr, CheckState::Fail,
         {"exit status 1", "无法运行", "重新安装"}},
        {"prints nothing", true, true, "", 0, nullptr, CheckState::Fail, {"输出为空", "无法运行", "重新安装"}},
        {"hangs", true, true, "", 0, kForever, CheckState::Warn, {"已被停止"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.fake("npm-prefix", "quorvane", c.out, c.rc, c.ms);
        const std::string bin = box.dir("npm-prefix"), other = box.dir("other");
        SearchPaths p;
        p.user = stored(c.inStored ? joinList({other, bin}) : other);
        p.inherited = c.inInherited ? bin : other;
        CheckResult r = withTimeout(c.what, [&] { return qv::checkQuorvane(p, c.ms ? kShortLimit : 60s); });
        EXPECT_EQ(r.state, c.state) << r.summary;
        EXPECT_EQ(r.timedOut, c.ms != nullptr);
        EXPECT_EQ(r.fix.kind, FixKind::None);
        for (const char* part : c.inText)
            EXPECT_TRUE(contains(allText(r), part)) << part << " in " << allText(r);
        if (c.inStored)
            expectCalled(box, {"quorvane [--version]"}, c.ms != nullptr);
        else
            EXPECT_TRUE(box.calls().empty());
    }
}

TEST(DoctorPolicy, Scenarios)
{
    const struct Case {
        const char* what;
        Shell shell;
        bool present;
        const char* out;
        const char* ms;
        CheckState state;
        bool fix;
    } cases[] = {
        {"Restricted", Shell::WindowsPowerShell, true, "Restricted\r\n", nullptr, CheckState::Warn, true},
        {"AllSigned", Shell::Pwsh, true, "AllSigned\n", nullptr, CheckState::Warn, true},
        {"Undefined means Restricted", Shell::WindowsPowerShell, true, "Undefined\n", nullptr, CheckState::Warn, true},
        {"RemoteSigned", Shell::WindowsPowerShell, true, "RemoteSigned\r\n", nullptr, CheckState::Pass, false},
        {"Bypass after a notice line", Shell::Pwsh, true, "notice\nBypass\n", nullptr, CheckState::Pass, false},
        {"an unknown answer", Shell::Pwsh, true, "Bogus\n", nullptr, CheckState::Warn, false},
        {"PowerShell 7 not installed", Shell::Pwsh, false, "", nullptr, CheckState::Pass, false},
        {"Windows PowerShell missing", Shell::WindowsPowerShell, false, "", nullptr, CheckState::Warn, false},
        {"hangs", Shell::WindowsPowerShell, true, "", kForever, CheckState::Warn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const char* program = c.shell == Shell::Pwsh ? "pwsh" : "powershell";
        if (c.present)
            box.fake("ps", program, c.out, 0, c.ms);
        SearchPaths p;
        p.machine = stored(box.dir("ps"), false);
        CheckResult r = withTimeout(c.what, [&] { return qv::checkExecutionPolicy(c.shell, p, c.ms ? kShortLimit : 60s); });
        EXPECT_EQ(r.id, c.shell == Shell::Pwsh ? qv::CheckId::PwshPolicy : qv::CheckId::WindowsPowerShellPolicy);
        EXPECT_EQ(r.state, c.state) << r.summary;
        EXPECT_EQ(r.timedOut, c.ms != nullptr);
        EXPECT_EQ(r.fix.kind, c.fix ? FixKind::SetExecutionPolicy : FixKind::None);
        if (c.fix) {
            EXPECT_EQ(r.fix.shell, c.shell);
            EXPECT_TRUE(contains(r.fix.description, "-Scope CurrentUser RemoteSigned")) << r.fix.description;
        }
        if (c.present)
            expectCalled(box, {std::string(program) + " [-NoProfile] [-Command] [Get-ExecutionPolicy]"}, c.ms != nullptr);
        else
            EXPECT_TRUE(contains(r.summary, c.shell == Shell::Pwsh ? "没有安装" : "没有找到")) << r.summary;
    }
}

TEST(DoctorPolicy, FixSetsCurrentUserScopeAndReadsTheResultBack)
{
    const std::string set = "[-NoProfile] [-Command] [Set-ExecutionPolicy -Scope CurrentUser -ExecutionPolicy RemoteSigned -Force]";
    const std::string get = "[-NoProfile] [-Command] [Get-ExecutionPolicy]";
    const struct Case {
        const char* what;
        Shell shell;
        const char* after; // what the fake answers to both calls
        int rc;
        bool applied;
    } cases[] = {
        {"takes effect", Shell::WindowsPowerShell, "RemoteSigned\n", 0, true},
        {"PowerShell 7 takes effect", Shell::Pwsh, "RemoteSigned\n", 0, true},
        {"a Group Policy keeps Restricted", Shell::WindowsPowerShell, "Restricted\n", 0, false},
        {"the command fails", Shell::Pwsh, "", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        StoredEnv env;
        const std::string program = c.shell == Shell::Pwsh ? "pwsh" : "powershell";
        box.fake("ps", program, c.after, c.rc);
        // Found through the stored Path, as the check found it.
        env.setUser(StoredEnv::Raw {box.dir("ps"), false});
        env.setMachine(StoredEnv::Raw {box.dir("nothing"), false});
        qv::FixOutcome o = withTimeout(c.what, [&] { return qv::applyExecutionPolicyFix(c.shell, 60s); });
        EXPECT_EQ(!o.err, c.applied) << o.err.text();
        EXPECT_EQ(o.changed, c.applied);
        EXPECT_EQ(box.calls(), std::vector<std::string>({program + " " + set, program + " " + get}));
    }
    Sandbox empty;
    StoredEnv env;
    env.setUser(std::nullopt);
    env.setMachine(StoredEnv::Raw {empty.dir("nothing"), false});
    EXPECT_TRUE(qv::applyExecutionPolicyFix(Shell::Pwsh, 60s).err);
    EXPECT_TRUE(empty.calls().empty());
}

TEST(Doctor, AllChecksGiveOneRowEach)
{
    Sandbox box;
    box.fake("node", "node", "v22.19.0\n");
    box.fake("node", "npm", box.dir("prefix") + "\n");
    box.fake("ps", "powershell", "RemoteSigned\n");
    SearchPaths p;
    p.user = stored(joinList({box.dir("node"), box.dir("ps")}));
    auto rows = withTimeout("all checks", [&] { return qv::runAllChecks(p); });
    std::vector<qv::CheckId> ids;
    for (const CheckResult& r : rows) {
        ids.push_back(r.id);
        EXPECT_FALSE(r.title.empty());
        EXPECT_FALSE(r.summary.empty());
    }
    EXPECT_EQ(ids, (std::vector<qv::CheckId> {qv::CheckId::Node, qv::CheckId::NpmGlobalPath, qv::CheckId::Quorvane,
                                              qv::CheckId::WindowsPowerShellPolicy, qv::CheckId::PwshPolicy}));
    EXPECT_STREQ(qv::checkStateText(rows[0].state), "通过");
    EXPECT_STREQ(qv::checkStateText(rows[2].state), "失败"); // no quorvane
    EXPECT_STREQ(qv::checkStateText(CheckState::Warn), "警告");
}

// A machine where every check finds what it looks for; Windows PowerShell's policy as given.
static SearchPaths wholeMachine(const Sandbox& box, const char* powershellPolicy)
{
    const std::string prefix = box.dir("prefix");
    box.fake("node", "node", "v24.3.0\n");
    box.fake("node", "npm", prefix + "\n");
#ifdef _WIN32
    box.fake("prefix", "quorvane", "Quorvane 1.4.2 (abc1234)\n");
#else
    box.fake("prefix/bin", "quorvane", "Quorvane 1.4.2 (abc1234)\n");
#endif
    box.fake("ps", "powershell", std::string(powershellPolicy) + "\n");
    box.fake("ps", "pwsh", "RemoteSigned\n");
    SearchPaths p;
    p.user = stored(joinList({box.dir("node"), npmBin(prefix), box.dir("ps")}));
    p.inherited = p.user.raw;
    return p;
}

TEST(Doctor, ChecksRunSideBySideAsOnePerThread)
{
    Sandbox box;
    const SearchPaths p = wholeMachine(box, "Restricted");

    const auto alone = withTimeout("one after another", [&] { return qv::runAllChecks(p); });
    std::vector<std::future<CheckResult>> running;
    running.push_back(std::async(std::launch::async, [&] { return qv::checkNode(p); }));
    running.push_back(std::async(std::launch::async, [&] { return qv::checkNpmGlobalPath(p); }));
    running.push_back(std::async(std::launch::async, [&] { return qv::checkQuorvane(p); }));
    running.push_back(std::async(std::launch::async, [&] { return qv::checkExecutionPolicy(Shell::WindowsPowerShell, p); }));
    running.push_back(std::async(std::launch::async, [&] { return qv::checkExecutionPolicy(Shell::Pwsh, p); }));
    ASSERT_EQ(alone.size(), running.size());
    for (std::size_t i = 0; i < running.size(); ++i) {
        CheckResult r = withTimeout("side by side", [&] { return running[i].get(); });
        EXPECT_EQ(r.id, alone[i].id);
        EXPECT_EQ(r.state, alone[i].state) << r.summary;
        EXPECT_EQ(r.summary, alone[i].summary);
        EXPECT_EQ(r.details, alone[i].details);
        EXPECT_EQ(r.fix.kind, alone[i].fix.kind);
    }
    std::vector<CheckState> states;
    for (const CheckResult& r : alone)
        states.push_back(r.state);
    EXPECT_EQ(states, (std::vector<CheckState> {CheckState::Pass, CheckState::Pass, CheckState::Pass, CheckState::Warn,
                                               CheckState::Pass}));
}

// The checks side by side, as the dashboard runs them, while every processor is busy: each ends
// with its own answer, none runs out of time, and a node that hangs is still ended and said to
// have run out of time (a warning, not a broken Node.js).
TEST(Doctor, UnderLoadNoCheckRunsOutOfTime)
{
    Sandbox box;
    const SearchPaths p = wholeMachine(box, "RemoteSigned");
    box.fake("stuck", "node", "", 0, kForever);
    SearchPaths stuck;
    stuck.user = stored(box.dir("stuck"));

    CpuLoad load;
    std::vector<std::future<CheckResult>> running;
    running.push_back(std::async(std::launch::async, [&] { return qv::checkNode(stuck, 2s); }));
    running.push_back(std::async(std::launch::async, [&] { return qv::checkNode(p); }));
    running.push_back(std::async(std::launch::async, [&] { return qv::checkNpmGlobalPath(p); }));
    running.push_back(std::async(std::launch::async, [&] { return qv::checkQuorvane(p); }));
    running.push_back(std::async(std::launch::async, [&] { return qv::checkExecutionPolicy(Shell::WindowsPowerShell, p); }));
    running.push_back(std::async(std::launch::async, [&] { return qv::checkExecutionPolicy(Shell::Pwsh, p); }));

    CheckResult hung = withTimeout("the hanging node", [&] { return running[0].get(); }, 120s);
    EXPECT_TRUE(hung.timedOut);
    EXPECT_EQ(hung.state, CheckState::Warn) << hung.summary;
    EXPECT_TRUE(contains(hung.summary, "已被停止")) << hung.summary;
    EXPECT_EQ(hung.fix.kind, FixKind::None);
    for (std::size_t i = 1; i < running.size(); ++i) {
        CheckResult r = withTimeout("a check under load", [&] { return running[i].get(); }, 300s);
        EXPECT_FALSE(r.timedOut) << r.summary;
        EXPECT_EQ(r.state, CheckState::Pass) << r.summary;
    }
}

// The doctor's programs take turns: beyond kProgramsAtOnce a program waits before it starts, and
// its limit counts from its own start, so a wait for the processor never uses up its time.
TEST(Doctor, ProgramsTakeTurnsAndEachLimitStartsWithItsProgram)
{
    static_assert(qv::kProgramsAtOnce == 2, "the case below holds one program more than run at once");
    Sandbox box;
    box.fake("bin", "hangs", "", 0, kForever);
    const std::string hangs = (fs::path(box.dir("bin")) / "hangs").string();
    constexpr auto limit = 1500ms;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<qv::LimitedOutput>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return qv::runCheckProgram(hangs, {}, limit); }));
    for (auto& run : runs) {
        qv::LimitedOutput out = withTimeout("a program in its turn", [&] { return run.get(); }, 120s);
        EXPECT_TRUE(out.timedOut);
    }
    // Two ran out of time together; the third started only then and had its whole limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * limit);
}

// ---------------------------------------------------------------- the stored Path fix

TEST(DoctorPathFix, AppendsOnceAndKeepsTheRest)
{
    using Raw = StoredEnv::Raw;
    const std::string sep(1, kPathListSep);
    Sandbox box;
    StoredEnv env;
    const std::string npm = box.dir("npm"), other = box.dir("other");
    EnvGuard var("QV_DOCTOR_PREFIX", fs::path(npm).parent_path().string());
#ifdef _WIN32
    const std::string viaReference = "%QV_DOCTOR_PREFIX%\\npm";
    std::string otherCase = npm + "\\";
    std::transform(otherCase.begin(), otherCase.end(), otherCase.begin(),
                   [](unsigned char ch) { return std::toupper(ch); });
#else
    const std::string viaReference = "%QV_DOCTOR_PREFIX%/npm";
    const std::string otherCase = npm + "/";
#endif
    const std::string kept = "%QV_DOCTOR_KEEP%" + sep + " " + other + " " + sep + sep + other;
    const struct Case {
        const char* what;
        std::optional<Raw> user;
        std::optional<Raw> machine;
        std::string folder;
        std::optional<Raw> after; // nothing: unchanged
    } cases[] = {
        {"appended; references, blanks and empty entries kept", Raw {kept, true}, std::nullopt, npm,
         Raw {kept + sep + npm, true}},
        {"a REG_SZ value stays REG_SZ", Raw {other, false}, std::nullopt, npm, Raw {other + sep + npm, false}},
        {"a reference makes it REG_EXPAND_SZ", Raw {other, false}, std::nullopt, "%QV_DOCTOR_NPM%",
         Raw {other + sep + "%QV_DOCTOR_NPM%", true}},
        {"a trailing separator is reused", Raw {other + sep, true}, std::nullopt, npm, Raw {other + sep + npm, true}},
        {"no value yet", std::nullopt, std::nullopt, npm, Raw {npm, true}},
        {"an empty value", Raw {"", true}, std::nullopt, npm, Raw {npm, true}},
        {"already there through a reference", Raw {other + sep + viaReference, true}, std::nullopt, npm, std::nullopt},
        {"already there, written another way", Raw {otherCase, false}, std::nullopt, npm, std::nullopt},
        {"already on the machine's Path", Raw {other, true}, Raw {npm, false}, npm, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.setUser(c.user);
        env.setMachine(c.machine ? c.machine : Raw {other, false});
        const auto broadcastsBefore = env.broadcasts();

        qv::FixOutcome first = qv::applyUserPathFix(c.folder);
        EXPECT_FALSE(first.err) << first.err.text();
        EXPECT_EQ(first.changed, c.after.has_value()) << first.message;
        auto now = env.user();
        const auto expected = c.after ? c.after : c.user;
        ASSERT_EQ(now.has_value(), expected.has_value());
        if (now) {
            EXPECT_EQ(now->value, expected->value);
            EXPECT_EQ(now->expand, expected->expand);
        }
        if (broadcastsBefore) {
            EXPECT_EQ(*env.broadcasts(), *broadcastsBefore + (c.after ? 1 : 0));
        }

        // A second run finds the folder and writes nothing.
        qv::FixOutcome second = qv::applyUserPathFix(c.folder);
        EXPECT_FALSE(second.err) << second.err.text();
        EXPECT_FALSE(second.changed) << second.message;
        auto again = env.user();
        ASSERT_EQ(again.has_value(), expected.has_value());
        if (again) {
            EXPECT_EQ(again->value, expected->value);
        }
        if (broadcastsBefore) {
            EXPECT_EQ(*env.broadcasts(), *broadcastsBefore + (c.after ? 1 : 0));
        }
    }
}

TEST(DoctorPathFix, CheckThenFixThenCheckAgain)
{
    Sandbox box;
    StoredEnv env;
    const std::string prefix = box.dir("prefix");
    const std::string bin = npmBin(prefix);
    fs::create_directories(bin);
    box.fake("node", "npm", prefix + "\n");
    env.setUser(StoredEnv::Raw {box.dir("node"), true});
    env.setMachine(StoredEnv::Raw {box.dir("other"), false});

    SearchPaths before = qv::currentSearchPaths();
    EXPECT_EQ(before.user.raw, box.dir("node"));
    CheckResult r = withTimeout("npm check", [&] { return qv::checkNpmGlobalPath(before, 60s); });
    ASSERT_EQ(r.fix.kind, FixKind::AddToUserPath) << r.summary;
    EXPECT_TRUE(qv::applyUserPathFix(r.fix.folder).changed);
    CheckResult after = withTimeout("npm check", [&] { return qv::checkNpmGlobalPath(qv::currentSearchPaths(), 60s); });
    EXPECT_EQ(after.state, CheckState::Pass) << after.summary;
    EXPECT_EQ(env.user()->value, box.dir("node") + kPathListSep + bin);
}

TEST(DoctorPathFix, UnreadableStoreIsNotOverwritten)
{
#ifdef _WIN32
    GTEST_SKIP() << "the registry cannot be made unreadable for the user who owns it";
#else
    Sandbox box;
    const fs::path file = fs::path(*getEnv("QV_STORED_ENV_DIR")) / "environment.json";
    fs::create_directories(file.parent_path());
    writeFile(file, "{ not json");
    qv::FixOutcome o = qv::applyUserPathFix(box.dir("npm"));
    EXPECT_TRUE(o.err);
    EXPECT_FALSE(o.changed);
    EXPECT_EQ(readFile(file), "{ not json");
#endif
}

// ---------------------------------------------------------------- 复制诊断信息

TEST(DoctorReport, NoSecretSurvives)
{
    const std::vector<std::string> planted = {
        "sk-proj-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c",
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl",
        "abcd1234efgh5678",
        "zz-live-0123456789abcdef",
        "tok_ABCDEF123456",
        "npm_AbCdEf1234567890AbCdEf1234567890abcd",
        "deadbeefdeadbeefdeadbeefdeadbeef0123",
        "QUtJQUlPU0ZPRE5ON0VYQU1QTEU=",
        "AKIAIOSFODNN7EXAMPLEwJalrXUtnFEMI",
        "S3cretPass",
        "my-own-provider-key-value",
        "hunter2",
        "abcdef0123",
        "pw123",
    };
    qv::ReportInputs in;
    in.programVersion = "0.1.2";
    in.osVersion = qv::osVersionText();
    CheckResult node;
    node.title = "Node.js 版本";
    node.state = CheckState::Pass;
    node.summary = "新终端使用的 Node.js v22.19.0满足 Quorvane 的要求（22.19 或更高）。";
    node.details = {R"(C:\Users\Li\AppData\Roaming\npm：v22.19.0（新终端使用这一个）)"};
    CheckResult policy;
    policy.title = "Windows PowerShell 执行策略";
    policy.state = CheckState::Warn;
    policy.summary = "Windows PowerShell 的执行策略是 Restricted。";
    policy.fix.kind = FixKind::SetExecutionPolicy;
    policy.fix.description = "为当前用户把 Windows PowerShell 的执行策略设为 RemoteSigned";
    policy.timedOut = true;
    in.checks = {node, policy};
    in.registryText = "https://user:pw123@registry.npmmirror.com/ 可以访问（210 ms）";
    in.logLines = {
        "[02:10:01] 安装 quorvane 1.4.2 到 C:\\Users\\Li\\AppData\\Roaming\\npm",
        "[02:10:02] key sk-proj-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c saved",
        "[02:10:03] Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl",
        "[02:10:04] curl ...?api_key=abcd1234efgh5678&x=1",
        R"([02:10:05] {"apiKey": "zz-live-0123456789abcdef", "baseUrl": "https://api.example.com/v1"})",
        "[02:10:06] {'token': 'tok_ABCDEF123456'}",
        "[02:10:07] npm config set //registry.npmjs.org/:_authToken=npm_AbCdEf1234567890AbCdEf1234567890abcd",
        "[02:10:08] session deadbeefdeadbeefdeadbeefdeadbeef0123 and QUtJQUlPU0ZPRE5ON0VYQU1QTEU= seen",
        "[02:10:09] aws AKIAIOSFODNN7EXAMPLEwJalrXUtnFEMI",
        "[02:10:10] proxy https://li:S3cretPass@proxy.example.com:8080",
        "[02:10:11] provider key my-own-provider-key-value",
        "[02:10:12] PASSWORD = hunter2",
        "[02:10:13] X-Api-Key: abcdef0123",
    };
    in.secrets = {"my-own-provider-key-value"};
    const std::string report = qv::buildReport(in);
    for (const std::string& secret : planted)
        EXPECT_FALSE(contains(report, secret)) << secret << " in\n" << report;

    // What a helper needs to read stays.
    for (const std::string& kept : {std::string("程序版本：0.1.2"), "系统版本：" + in.osVersion,
                                    std::string("[通过] Node.js 版本"), std::string("[警告] Windows PowerShell 执行策略"),
                                    std::string("可用的修复：为当前用户"), std::string("超过时间限制"),
                                    std::string("registry.npmmirror.com/ 可以访问（210 ms）"),
                                    std::string("安装 quorvane 1.4.2 到 C:\\Users\\Li\\AppData\\Roaming\\npm"),
                                    std::string("\"baseUrl\": \"https://api.example.com/v1\""),
                                    std::string("proxy.example.com:8080"), std::string("[02:10:13]")})
        EXPECT_TRUE(contains(report, kept)) << kept << " missing from\n" << report;
    // Log lines keep their order.
    EXPECT_LT(report.find("[02:10:01]"), report.find("[02:10:13]"));
}

TEST(DoctorReport, MaskKeepsTheShapeAroundTheSecret)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"("apiKey": "abc")", R"("apiKey": "***")"},
        {"api-key=abc def", "api-key=*** def"},
        {"Bearer abc.def", "Bearer ***"},
        {"https://a:b@host/x", "https://***@host/x"},
        {"use sk-abcdefgh12 now", "use sk-*** now"},
        {"Node.js v22.19.0 and npm 10.9.2", "Node.js v22.19.0 and npm 10.9.2"},
        {"C:\\Program Files\\nodejs\\node.exe", "C:\\Program Files\\nodejs\\node.exe"},
        {"averyveryverylongwordwithoutanydigitsinside", "averyveryverylongwordwithoutanydigitsinside"},
        {"max_tokens=4096, author: li", "max_tokens=4096, author: li"},
        {"access_token=abc, authToken: def", "access_token=***, authToken: ***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::redactSecrets(c.in), c.out) << c.in;
}

#ifdef _WIN32
// ---------------------------------------------------------------- Windows only

TEST(DoctorWindows, VersionComesFromTheSystem)
{
    EXPECT_TRUE(std::regex_match(qv::osVersionText(), std::regex(R"(Windows \d+\.\d+\.\d+.*)"))) << qv::osVersionText();
}

namespace {
std::atomic<int> gEnvironmentMessages {0};

LRESULT CALLBACK listener(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_SETTINGCHANGE && lp && std::wstring(reinterpret_cast<const wchar_t*>(lp)) == L"Environment")
        ++gEnvironmentMessages;
    return DefWindowProcW(hwnd, msg, wp, lp);
}
} // namespace

TEST(DoctorWindows, BroadcastReachesATopLevelWindow)
{
    // A hidden top-level window on its own thread, as Explorer's would be.
    std::promise<DWORD> ready;
    std::thread owner([&] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = listener;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QvDoctorListener";
        RegisterClassW(&wc);
        HWND w = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        ready.set_value(w ? GetCurrentThreadId() : 0);
        MSG m;
        while (w && GetMessageW(&m, nullptr, 0, 0) > 0)
            DispatchMessageW(&m);
        if (w)
            DestroyWindow(w);
    });
    DWORD thread = ready.get_future().get();
    ASSERT_NE(thread, 0u);
    gEnvironmentMessages = 0;
    EXPECT_TRUE(succeeded(withTimeout("broadcast", [] { return qv::broadcastEnvironmentChange(); })));
    EXPECT_EQ(gEnvironmentMessages.load(), 1);
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
    owner.join();
}
#endif
