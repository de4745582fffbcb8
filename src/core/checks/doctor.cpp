/*
 * Finds out whether a newly opened terminal could run node, npm and quorvane, applies two of the
 * repairs and writes the diagnosis as text. A SearchPaths snapshot, holding the stored Path values
 * and the inherited PATH, goes into the checks; they look programs up in it, run them through
 * runCheckProgram and return a state, a summary, details and perhaps a Fix. The program starts
 * share one queue, which limits how many run at once across threads. The two apply functions read
 * the system again instead of relying on an earlier result. buildReport joins the results and
 * masks secrets last.
 */
#include "core/checks/doctor.h"

#include "core/checks/envcheck.h"
#include "core/process/process.h"
#include "core/system/fsutil.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <regex>

namespace qv {

namespace {

std::string trim(std::string_view s)
{
    const char* blanks = " \t\r\n";
    std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

// The last non-blank line: PowerShell and npm may print notices before the answer.
std::string lastLine(const std::string& text)
{
    std::string t = trim(text);
    // Since trailing breaks are gone, real text follows the last one: a notice line and then
    // RemoteSigned gives RemoteSigned.
    std::size_t nl = t.find_last_of("\r\n");
    return nl == std::string::npos ? t : trim(std::string_view(t).substr(nl + 1));
}

std::string firstLine(const std::string& text)
{
    std::string t = trim(text);
    return t.substr(0, std::min(t.find_first_of("\r\n"), t.size()));
}

std::string lower(std::string s)
{
    // tolower is undefined for most negative values, so bytes above 127 go in as unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string seconds(std::chrono::milliseconds limit)
{
    auto ms = limit.count();
    std::string s = std::to_string(ms / 1000);
    // Tenths are cut, not rounded, and left out for whole seconds: 1500 ms gives 1.5, 1999 gives
    // 1.9, 2000 gives 2.
    if (ms % 1000)
        s += "." + std::to_string(ms % 1000 / 100);
    return s + " 秒";
}

std::string folderOf(const std::string& file) { return fromPath(toPath(file).parent_path()); }

std::string expanded(const StoredValue& v)
{
    if (!v.exists)
        return {};
    // Only REG_EXPAND_SZ values are expanded when Windows builds a new process's environment.
    return v.expandType ? expandEnvReferences(v.raw) : v.raw;
}

// One match per folder: a folder listed twice is searched twice but finds the same file.
std::vector<std::string> distinctFolders(const std::vector<std::string>& files, const PathRules& rules)
{
    // The first file of a folder is kept and the order is unchanged, so the front entry is still
    // the one a terminal would run.
    std::vector<std::string> out;
    for (const std::string& f : files) {
        bool seen = std::any_of(out.begin(), out.end(),
                                [&](const std::string& o) { return sameFolder(folderOf(o), folderOf(f), rules); });
        if (!seen)
            out.push_back(f);
    }
    return out;
}

// A program a new terminal would run; this program's own PATH as a last resort.
std::string findProgram(const std::string& name, const SearchPaths& paths)
{
    for (const std::string& list : {paths.newTerminal(), paths.inherited}) {
        std::vector<std::string> found = lookPathAll(name, list);
        if (!found.empty())
            return found.front();
    }
    return {};
}

// Leaves the state at its CheckResult default; a check that returns without setting one relies on
// that.
CheckResult record(CheckId id, const char* title)
{
    CheckResult r;
    r.id = id;
    r.title = title;
    return r;
}

Fix portableNodeFix()
{
    Fix f;
    f.kind = FixKind::PortableNode;
    f.description = "运行本工具的“脚本安装便携版Node.js(镜像源)”：在新的 PowerShell 7 窗口中检查 Node.js，版本不满足时"
                    "从镜像源下载便携版到 %LOCALAPPDATA%\\Quorvane\\deps\\portable-node，并把该目录加入用户 Path；"
                    "已安装的 Node.js 不会被改动或删除。";
    return f;
}

// True stands for REG_EXPAND_SZ. An existing REG_SZ value keeps its type unless the new text holds
// a percent sign, since a reference such as %APPDATA% works only in the expanding type.
bool typeAfterAppend(const StoredValue& user, const std::string& newValue)
{
    // A new value gets the type Windows itself gives the user's Path.
    return !user.exists || user.expandType || newValue.find('%') != std::string::npos;
}

// The folder may match an entry after expansion, as with %APPDATA%\npm, or as written. A value
// that is missing or could not be read counts as not holding it.
bool storedPathHolds(const StoredValue& v, const std::string& folder, const PathRules& rules)
{
    return v.exists && !v.err &&
           (pathListContains(expanded(v), folder, rules) || pathListContains(v.raw, folder, rules));
}

constexpr const char* kGetPolicy = "Get-ExecutionPolicy";
constexpr const char* kSetPolicy = "Set-ExecutionPolicy -Scope CurrentUser -ExecutionPolicy RemoteSigned -Force";

const char* shellProgram(Shell shell) { return shell == Shell::WindowsPowerShell ? "powershell" : "pwsh"; }
const char* shellName(Shell shell) { return shell == Shell::WindowsPowerShell ? "Windows PowerShell" : "PowerShell 7"; }

// Together with policyAllowsShims this leaves a third case: a name in neither list, which
// checkExecutionPolicy reports as unrecognised.
bool policyBlocksShims(const std::string& policy)
{
    // Undefined at every scope means Restricted on Windows clients.
    std::string p = lower(policy);
    return p == "restricted" || p == "allsigned" || p == "undefined";
}

bool policyAllowsShims(const std::string& policy)
{
    std::string p = lower(policy);
    return p == "remotesigned" || p == "unrestricted" || p == "bypass";
}

} // namespace

std::string findForNewTerminal(const std::string& name, const SearchPaths& paths) { return findProgram(name, paths); }

namespace {

// Turns handed out in the order they were asked for: a check asked first starts first.
class ProgramTurns {
public:
    // Blocks until the caller may start a program. Tickets below done_ + kProgramsAtOnce are in:
    // with a limit of 2, tickets 0 and 1 go at once and ticket 2 waits until one give() raises
    // done_ to 1, no matter which of the two finished. A take needs exactly one give, or the queue
    // stalls.
    std::uint64_t take()
    {
        std::unique_lock<std::mutex> lock(mu_);
        const std::uint64_t ticket = next_++;
        cv_.wait(lock, [&] { return ticket < done_ + kProgramsAtOnce; });
        return ticket;
    }
    void give()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++done_;
        }
        // Waiters hold different tickets, so waking just one could wake a thread whose turn has
        // not come.
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0;
    std::uint64_t done_ = 0;
};

ProgramTurns& programTurns()
{
    static ProgramTurns turns;
    return turns;
}

} // namespace

// Waits for a turn, then runs the program. The limit is handed on only after the wait, so time
// spent in the queue does not count against it.
LimitedOutput runCheckProgram(const std::string& name, const Args& args, std::chrono::milliseconds limit)
{
    ProgramTurns& turns = programTurns();
    turns.take();
    // Gives the turn back on return and on an exception alike. It is created after take(), so a
    // turn is returned only if it was taken.
    struct Give {
        ProgramTurns& t;
        ~Give() { t.give(); }
    } give {turns};
    return runHiddenLimited(name, args, limit);
}

std::string ranOutOfTime(const std::string& what, std::chrono::milliseconds limit)
{
    return what + " 在 " + seconds(limit) +
           "内没有结束，已被停止。电脑正忙或安全软件正在检查程序时会这样，并不表示程序有问题；请稍后重新进行环境诊断。";
}

const char* checkStateText(CheckState state)
{
    switch (state) {
    case CheckState::Pass: return "通过";
    case CheckState::Warn: return "警告";
    case CheckState::Fail: break;
    }
    return "失败";
}

// The second member, ignoreCase, also stands for Windows' other path habits below: quotes in lists
// and backslashes as separators.
PathRules nativePathRules()
{
#ifdef _WIN32
    return {';', true};
#else
    return {':', false};
#endif
}

// Splits at separators outside quotes, drops the quotes and skips empty entries. Under the Windows
// rules "C:\a;b";;C:\c gives C:\a;b and C:\c. Elsewhere a quote is an ordinary character.
std::vector<std::string> splitPathList(const std::string& list, const PathRules& rules)
{
    // Windows' rule (and lookPath's): a quoted stretch may hold the separator.
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    auto flush = [&] {
        if (!cur.empty())
            out.push_back(cur);
        cur.clear();
    };
    for (char c : list) {
        if (c == '"' && rules.ignoreCase)
            quoted = !quoted;
        else if (c == rules.separator && !quoted)
            flush();
        else
            cur += c;
    }
    flush();
    return out;
}

// Compares text only and never touches the disk: under the Windows rules C:/Tools/ and "c:\tools"
// are equal, but a link and its target are not. An empty name equals nothing, not even another
// empty one.
bool sameFolder(const std::string& a, const std::string& b, const PathRules& rules)
{
    auto norm = [&](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
        s = trim(s);
        if (rules.ignoreCase) {
            std::replace(s.begin(), s.end(), '/', '\\');
            s = lower(s);
        }
        const char sep = rules.ignoreCase ? '\\' : '/';
        // Stopping at one character keeps the root / from becoming empty.
        while (s.size() > 1 && s.back() == sep)
            s.pop_back();
        return s;
    };
    std::string na = norm(a);
    return !na.empty() && na == norm(b);
}

bool pathListContains(const std::string& list, const std::string& folder, const PathRules& rules)
{
    for (const std::string& entry : splitPathList(list, rules)) {
        if (sameFolder(entry, folder, rules))
            return true;
    }
    return false;
}

// Existing text is never rewritten, so a user's quoting, order and %references% survive. A list
// that holds the folder comes back unchanged, which makes a second call change nothing.
std::string appendToPathList(const std::string& list, const std::string& folder, const PathRules& rules)
{
    if (pathListContains(list, folder, rules))
        return list;
    // The portable installer writes ";folder" to an empty value; a stored value has no use for
    // the leading empty entry, so it gets the folder alone (the same entries either way).
    if (list.empty())
        return folder;
    if (list.back() == rules.separator)
        return list + folder;
    return list + rules.separator + folder;
}

// Accepts 22.19 and later by comparing numbers, not text: v22.9.1 fails since 9 is below 19, and
// v23.0.0 passes whatever its minor. The leading v and a second dot are required; anything else,
// empty text included, is a no.
bool nodeVersionMeetsRule(const std::string& text)
{
    static const std::regex re(R"(^v(\d{1,6})\.(\d{1,6})\.)");
    std::smatch m;
    std::string t = trim(text);
    if (!std::regex_search(t, m, re))
        return false;
    long major = std::stol(m[1].str());
    long minor = std::stol(m[2].str());
    return major > 22 || (major == 22 && minor >= 19);
}

// Machine entries come before the user's, the order in which Windows joins them for a new process.
// A missing or empty value is left out with its separator.
std::string SearchPaths::newTerminal() const
{
    std::string list;
    const char sep = nativePathRules().separator;
    for (const StoredValue* v : {&machine, &user}) {
        std::string part = expanded(*v);
        if (part.empty())
            continue;
        if (!list.empty() && list.back() != sep)
            list += sep;
        list += part;
    }
    return list;
}

// Builds a PATH that starts with what a new terminal gets and then adds the inherited folders
// missing from it. With C:\a;C:\b stored and C:\b;C:\c inherited, the result is C:\a;C:\b;C:\c.
std::string pathFollowingStored(const SearchPaths& paths)
{
    std::string list = paths.newTerminal();
    if (list.empty())
        return paths.inherited;
    const PathRules rules = nativePathRules();
    for (const std::string& folder : splitPathList(paths.inherited, rules)) {
        // list grows in this loop, so a folder the inherited PATH repeats is added once.
        if (pathListContains(list, folder, rules))
            continue;
        if (list.back() != rules.separator)
            list += rules.separator;
        // A folder holding the separator came quoted and stays so.
        list += folder.find(rules.separator) == std::string::npos ? folder : '"' + folder + '"';
    }
    return list;
}

// Changes the PATH of this process, so that lookups through it follow the stored values. The
// return value tells whether the text differed; when it did not, the environment is left alone.
bool followStoredPath()
{
    const SearchPaths paths = currentSearchPaths();
    const std::string updated = pathFollowingStored(paths);
    if (updated == paths.inherited)
        return false;
    setEnv("PATH", updated);
    return true;
}

SearchPaths currentSearchPaths()
{
    SearchPaths p;
    p.inherited = getEnv("PATH").value_or("");
    p.user = readStoredPath(StoredScope::User);
    p.machine = readStoredPath(StoredScope::Machine);
    return p;
}

// Judges the first node a new terminal would find; later copies are run too, but only for the
// details and a hint. They run one after another with the full limit apiece, so three copies that
// hang take about three times the limit.
CheckResult checkNode(const SearchPaths& paths, std::chrono::milliseconds limit)
{
    CheckResult r = record(CheckId::Node, "Node.js 版本");
    const PathRules rules = nativePathRules();
    std::vector<std::string> found = distinctFolders(lookPathAll("node", paths.newTerminal()), rules);
    std::vector<std::string> own = lookPathAll("node", paths.inherited);
    if (found.empty()) {
        r.fix = portableNodeFix();
        if (!own.empty()) {
            r.summary = "只有本程序启动时的 PATH 里有 node（" + own.front() +
                        "），保存的 Path 里没有它的目录，新打开的终端找不到 Node.js。";
        } else {
            r.summary = "没有找到 Node.js，Quorvane 需要 Node.js 22.19 或更高版本才能运行。";
        }
        return r;
    }

    struct Seen {
        std::string version; // empty when it could not be read
        bool timedOut = false;
        std::string problem;
    };
    std::vector<Seen> seen;
    for (std::size_t i = 0; i < found.size(); ++i) {
        LimitedOutput out = runCheckProgram(found[i], {"-v"}, limit);
        Seen s;
        s.timedOut = out.timedOut;
        if (out.timedOut)
            s.problem = "node -v 在 " + seconds(limit) + "内没有结束，已被停止";
        else if (out.err)
            s.problem = "无法运行：" + out.err.text();
        else
            s.version = firstLine(out.bytes);
        std::string line = folderOf(found[i]) + "：" + (s.problem.empty() ? s.version : s.problem);
        line += i == 0 ? "（新终端使用这一个）" : "（排在前面的优先，这一个不会被使用）";
        r.details.push_back(line);
        seen.push_back(s);
    }
    if (!own.empty() && !sameFolder(folderOf(own.front()), folderOf(found.front()), rules))
        r.details.push_back("本程序自身的 PATH 找到的是 " + own.front() + "，那是启动时的旧副本，以上面为准。");

    const Seen& winner = seen.front();
    const std::string many =
        found.size() > 1 ? "；路径上共有 " + std::to_string(found.size()) + " 个 node，排在最前的这个生效" : "";
    if (winner.timedOut) {
        // Not an answer about Node.js: the portable installation would be no remedy.
        r.timedOut = true;
        r.state = CheckState::Warn;
        r.summary = "无法确认新终端使用的 " + found.front() + " 的版本：" + ranOutOfTime("node -v", limit);
    } else if (!winner.problem.empty()) {
        r.summary = "新终端使用的 " + found.front() + "：" + winner.problem + "，无法确认 Node.js 版本" + many + "。";
        r.fix = portableNodeFix();
    } else if (nodeVersionMeetsRule(winner.version)) {
        r.state = CheckState::Pass;
        r.summary = "新终端使用的 Node.js " + winner.version + " 满足 Quorvane 的要求（22.19 或更高）" + many + "。";
    } else {
        // Starts after the winner. With v20.11.0 first and v22.19.0 behind it, the requirement is
        // not met, and the summary names the second as good enough but out of reach.
        auto good = std::find_if(seen.begin() + 1, seen.end(),
                                 [](const Seen& s) { return nodeVersionMeetsRule(s.version); });
        r.summary = "新终端使用的 Node.js " + (winner.version.empty() ? std::string("（无版本信息）") : winner.version) +
                    "（" + found.front() + "）低于 Quorvane 需要的 22.19，Quorvane 无法运行";
        if (good != seen.end())
            r.summary += "；排在后面的 " + good->version + " 满足要求，但用不上";
        r.summary += "。";
        r.fix = portableNodeFix();
    }
    return r;
}

// Asks npm for its global folder, where the quorvane command is placed, and looks for that folder
// in the stored Path values. Being in the inherited PATH alone is not enough, since a new terminal
// does not get it.
CheckResult checkNpmGlobalPath(const SearchPaths& paths, std::chrono::milliseconds limit)
{
    CheckResult r = record(CheckId::NpmGlobalPath, "npm 全局目录在 Path 中");
    const PathRules rules = nativePathRules();
    std::string npm = findProgram("npm", paths);
    if (npm.empty()) {
        r.summary = "没有找到 npm，无法确定 quorvane 命令所在的目录；npm 随 Node.js 一起安装。";
        r.fix = portableNodeFix();
        return r;
    }
    LimitedOutput out = runCheckProgram(npm, {"prefix", "-g"}, limit);
    if (out.timedOut) {
        r.timedOut = true;
        r.state = CheckState::Warn;
        r.summary = "无法确定 npm 全局目录：" + ranOutOfTime("npm prefix -g", limit);
        return r;
    }
    std::string prefix = lastLine(out.bytes);
    if (out.err || prefix.empty()) {
        r.summary = "npm prefix -g 没有给出全局目录（" + (out.err ? out.err.text() : std::string("输出为空")) +
                    "），无法确认 quorvane 命令能否被找到。";
        if (std::string e = firstLine(out.errBytes); !e.empty())
            r.details.push_back("npm: " + e);
        return r;
    }
#ifdef _WIN32
    const std::string folder = prefix; // quorvane.cmd lands in the prefix itself
#else
    const std::string folder = joinPath(prefix, "bin");
#endif
    r.details.push_back("npm：" + npm);
    r.details.push_back("全局目录：" + folder);
    // The user's Path is the one the fix extends, so failing to read it ends the check; for the
    // machine's a note in the details is enough.
    if (paths.user.err) {
        r.summary = "无法读取用户的 Path（" + paths.user.err.text() + "），无法确认新终端能否找到 quorvane。";
        return r;
    }
    if (paths.machine.err)
        r.details.push_back("无法读取系统的 Path：" + paths.machine.err.text());

    if (storedPathHolds(paths.user, folder, rules) || storedPathHolds(paths.machine, folder, rules)) {
        r.state = CheckState::Pass;
        r.summary = "npm 全局目录 " + folder + " 已在保存的" +
                    (storedPathHolds(paths.user, folder, rules) ? "用户" : "系统") +
                    " Path 中，新打开的终端可以直接运行 quorvane。";
        return r;
    }
    r.summary = "npm 全局目录 " + folder + " 不在保存的 Path 中，新打开的终端找不到 quorvane 命令。";
    if (pathListContains(paths.inherited, folder, rules))
        r.details.push_back("本程序自身的 PATH 里有它，但那只是启动时的副本，新终端不会得到。");
    // Computed only to name the registry type in the description; applyUserPathFix works the value
    // out again from a fresh read.
    const std::string after = appendToPathList(paths.user.raw, folder, rules);
    r.fix.kind = FixKind::AddToUserPath;
    r.fix.folder = folder;
    r.fix.description = "在用户环境变量 Path（HKEY_CURRENT_USER\\Environment）末尾追加一项：" + folder +
                        "。其余条目保持原样，值的类型为 " +
                        (typeAfterAppend(paths.user, after) ? "REG_EXPAND_SZ" : "REG_SZ") +
                        "；不需要管理员权限，之后新打开的终端生效。";
    return r;
}

// Looks for quorvane as a new terminal would and runs what it finds. It tells apart a command that
// is absent, known only to this process, too slow to answer, broken or working.
CheckResult checkQuorvane(const SearchPaths& paths, std::chrono::milliseconds limit)
{
    CheckResult r = record(CheckId::Quorvane, "新终端中的 Quorvane");
    const PathRules rules = nativePathRules();
    std::vector<std::string> fresh = lookPathAll("quorvane", paths.newTerminal());
    std::vector<std::string> own = lookPathAll("quorvane", paths.inherited);
    if (fresh.empty()) {
        if (!own.empty()) {
            r.state = CheckState::Warn;
            r.summary = "本程序的 PATH 能找到 quorvane（" + own.front() +
                        "），但保存的 Path 里没有它的目录，新打开的终端找不到它。";
            r.details.push_back("把该目录加入用户 Path 的修复见“npm 全局目录在 Path 中”一项。");
        } else {
            r.summary = "没有找到 quorvane 命令，新终端里无法运行 Quorvane，需要先安装。";
        }
        return r;
    }
    const std::string& exe = fresh.front();
    r.details.push_back("位置：" + exe);
    LimitedOutput out = runCheckProgram(exe, {"--version"}, limit);
    // An error yields no version, so a timeout would look like a broken file; the timeout test has
    // to come before the empty one.
    std::string version = out.err ? std::string() : parseQuorvaneVersion(out.bytes);
    if (out.timedOut) {
        r.timedOut = true;
        r.state = CheckState::Warn;
        r.summary = "找到了 " + exe + "，但无法确认它的版本：" + ranOutOfTime("quorvane --version", limit);
        return r;
    }
    if (version.empty()) {
        // There but broken (a full disk leaves empty files behind): not the same as missing.
        r.state = CheckState::Fail;
        r.summary = "找到了 " + exe + "，但 Quorvane 无法运行：quorvane --version 没有给出版本（" +
                    (out.err ? out.err.text() : std::string("输出为空")) + "）。它的文件不完整或已损坏，重新安装即可修复。";
        return r;
    }
    r.state = CheckState::Pass;
    if (own.empty()) {
        r.summary = "新终端可以找到 Quorvane " + version +
                    "；本程序启动时的 PATH 里还没有它，已经打开的终端需要关闭后重新打开。";
    } else {
        r.summary = "新终端可以找到 Quorvane " + version + "。";
        if (!sameFolder(folderOf(own.front()), folderOf(exe), rules))
            r.details.push_back("本程序自身的 PATH 找到的是另一个：" + own.front() + "。");
    }
    return r;
}

// Reads the policy in force by asking the shell itself. Only a policy known to block scripts gets
// a fix; an unknown name gives a warning and no fix.
CheckResult checkExecutionPolicy(Shell shell, const SearchPaths& paths, std::chrono::milliseconds limit)
{
    CheckResult r = record(shell == Shell::WindowsPowerShell ? CheckId::WindowsPowerShellPolicy : CheckId::PwshPolicy,
                           shell == Shell::WindowsPowerShell ? "Windows PowerShell 执行策略" : "PowerShell 7 执行策略");
    const std::string name = shellName(shell);
    std::string program = findProgram(shellProgram(shell), paths);
    if (program.empty()) {
        // PowerShell 7 is an optional extra, so its absence passes; Windows PowerShell belongs to
        // the system, so its absence is worth a warning.
        if (shell == Shell::Pwsh) {
            r.state = CheckState::Pass;
            r.summary = "没有安装 PowerShell 7，无需检查它的执行策略。";
        } else {
            r.state = CheckState::Warn;
            r.summary = "没有找到 Windows PowerShell（powershell），无法检查执行策略。";
        }
        return r;
    }
    r.details.push_back("位置：" + program);
    // -NoProfile keeps the user's profile from running, whose output or delay could spoil the
    // answer.
    LimitedOutput out = runCheckProgram(program, {"-NoProfile", "-Command", kGetPolicy}, limit);
    if (out.timedOut) {
        r.timedOut = true;
        r.state = CheckState::Warn;
        r.summary = "无法读取 " + name + " 的执行策略：" +
                    ranOutOfTime(std::string(shellProgram(shell)) + " " + kGetPolicy, limit);
        return r;
    }
    std::string policy = lastLine(out.bytes);
    if (out.err || policy.empty()) {
        r.state = CheckState::Warn;
        r.summary = "无法读取 " + name + " 的执行策略（" + (out.err ? out.err.text() : std::string("输出为空")) + "）。";
        return r;
    }
    if (policyAllowsShims(policy)) {
        r.state = CheckState::Pass;
        r.summary = name + " 的执行策略是 " + policy + "，npm 和 quorvane 的 .ps1 启动脚本可以运行。";
    } else if (policyBlocksShims(policy)) {
        r.state = CheckState::Warn;
        r.summary = name + " 的执行策略是 " + policy +
                    "，在其中输入 npm 或 quorvane 会因脚本被禁止而失败（cmd 中不受影响）。";
        r.fix.kind = FixKind::SetExecutionPolicy;
        r.fix.shell = shell;
        r.fix.description = "为当前用户把 " + name +
                            " 的执行策略设为 RemoteSigned（Set-ExecutionPolicy -Scope CurrentUser RemoteSigned）："
                            "本机的脚本可以运行，从网上下载的脚本仍须签名；只影响当前用户，不需要管理员权限。";
    } else {
        r.state = CheckState::Warn;
        r.summary = name + " 报告了无法识别的执行策略“" + policy + "”。";
    }
    return r;
}

// A braced list is evaluated left to right, so the checks run one after another in this order, on
// the calling thread.
std::vector<CheckResult> runAllChecks(const SearchPaths& paths)
{
    return {checkNode(paths), checkNpmGlobalPath(paths), checkQuorvane(paths),
            checkExecutionPolicy(Shell::WindowsPowerShell, paths), checkExecutionPolicy(Shell::Pwsh, paths)};
}

FixOutcome applyUserPathFix(const std::string& folder)
{
    // Read, append and write as one step against another fix started at the same moment.
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    FixOutcome o;
    const PathRules rules = nativePathRules();
    if (trim(folder).empty()) {
        o.err = Error::make("没有要加入 Path 的目录");
        return o;
    }
    StoredValue user = readStoredPath(StoredScope::User);
    // Writing without knowing the old value would drop the user's entries.
    if (user.err) {
        o.err = user.err;
        return o;
    }
    if (storedPathHolds(user, folder, rules) || storedPathHolds(readStoredPath(StoredScope::Machine), folder, rules)) {
        o.message = "Path 中已有 " + folder + "，无需修改。";
        return o;
    }
    const std::string after = appendToPathList(user.raw, folder, rules);
    if ((o.err = writeUserStoredPath(after, typeAfterAppend(user, after))))
        return o;
    o.changed = true;
    o.message = "已把 " + folder + " 加入用户 Path，新打开的终端生效。";
    // The value is already written, so a failed broadcast only adds to the message.
    if (Error e = broadcastEnvironmentChange())
        o.message += "（通知其他程序失败：" + e.text() + "；注销后重新登录也会生效。）";
    return o;
}

// Sets the policy and then reads it back, and unless the first step times out only the second
// answer counts. If Set-ExecutionPolicy succeeds but a Group Policy keeps Restricted in force, the
// result is an error; if it reports a failure while the policy in force is Bypass, the result is
// success.
FixOutcome applyExecutionPolicyFix(Shell shell, std::chrono::milliseconds limit)
{
    FixOutcome o;
    // The program the check found, not only what this program's own PATH knows.
    const std::string program = findProgram(shellProgram(shell), currentSearchPaths());
    if (program.empty()) {
        o.err = Error::make(std::string("没有找到 ") + shellName(shell) + "（" + shellProgram(shell) + "）");
        return o;
    }
    LimitedOutput set = runCheckProgram(program, {"-NoProfile", "-Command", kSetPolicy}, limit);
    if (set.timedOut) {
        o.err = set.err;
        return o;
    }
    // The effective policy decides: a Group Policy or Process scope setting can override ours.
    LimitedOutput get = runCheckProgram(program, {"-NoProfile", "-Command", kGetPolicy}, kPowerShellLimit);
    std::string policy = lastLine(get.bytes);
    if (get.err || !policyAllowsShims(policy)) {
        std::string why = set.err ? set.err.text() + (set.errBytes.empty() ? "" : ": " + firstLine(set.errBytes))
                                  : "生效的策略仍是 " + (policy.empty() ? std::string("未知") : policy) +
                                        "，可能由组策略规定";
        o.err = Error::make(std::string(shellName(shell)) + " 的执行策略没有改变（" + why + "）");
        return o;
    }
    o.changed = true;
    o.message = std::string("已为当前用户把 ") + shellName(shell) + " 的执行策略设为 RemoteSigned。";
    return o;
}

// ---------------------------------------------------------------- report

std::string redactSecrets(const std::string& text, const std::vector<std::string>& secrets)
{
    std::string s = text;
    for (const std::string& secret : secrets) {
        if (secret.size() < 4)
            continue; // too short to mask without garbling ordinary text
        // The search restarts from the beginning and still ends: *** is shorter than any secret
        // that gets here, so the text shrinks each time.
        for (std::size_t at; (at = s.find(secret)) != std::string::npos;)
            s.replace(at, secret.size(), "***");
    }
    using std::regex;
    const auto icase = regex::ECMAScript | regex::icase;
    static const regex urlPassword(R"(([a-z][a-z0-9+.\-]*://)[^/\s:@]+:[^/\s@]+@)", icase);
    static const regex bearer(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=\-]+)", icase);
    // "tokens" (a count) and "author" are not secrets.
    static const std::string name =
        R"([\w\-]*(?:api[_\-]?key|apikey|token(?!s)|secret|password|passwd|pwd|auth(?!or))[\w\-]*)";
    // Captures the name, its quotes and the separator, so $1 puts them back: token=abc becomes
    // token=***. Three patterns follow because the quoting decides where the value ends; in double
    // quotes it may hold spaces.
    static const std::string pair = "([\"']?" + name + "[\"']?\\s*[:=]\\s*)";
    static const regex quotedPair(pair + "\"[^\"]*\"", icase);
    static const regex singleQuotedPair(pair + "'[^']*'", icase);
    static const regex plainPair(pair + "[^\\s\"',;&}]+", icase);
    static const regex skKey(R"(\bsk-[A-Za-z0-9_\-]{8,})");
    static const regex hexRun(R"(\b[0-9a-fA-F]{32,}\b)");
    static const regex paddedBase64(R"([A-Za-z0-9+/]{24,}={1,2})");
    static const regex tokenRun(R"([A-Za-z0-9+_\-]{32,})");
    s = std::regex_replace(s, urlPassword, "$1***@");
    // Runs before the name patterns: in "auth: Bearer abc" the plain pattern would take Bearer for
    // the value and leave abc standing.
    s = std::regex_replace(s, bearer, "$1 ***");
    s = std::regex_replace(s, quotedPair, "$1\"***\"");
    s = std::regex_replace(s, singleQuotedPair, "$1'***'");
    s = std::regex_replace(s, plainPair, "$1***");
    s = std::regex_replace(s, skKey, "sk-***");
    // A hex run may be digits only, which the letter-and-digit test below would let through.
    s = std::regex_replace(s, hexRun, "***");
    s = std::regex_replace(s, paddedBase64, "***");

    // A long run of letters and digits together is a key; a long word or name is not.
    std::string out;
    auto begin = std::sregex_iterator(s.begin(), s.end(), tokenRun);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::string run = it->str();
        bool digit = std::any_of(run.begin(), run.end(), [](unsigned char c) { return std::isdigit(c); });
        bool alpha = std::any_of(run.begin(), run.end(), [](unsigned char c) { return std::isalpha(c); });
        // last is not moved here, so the kept run is copied along with the text before the next
        // mask.
        if (!digit || !alpha)
            continue;
        out.append(s, last, static_cast<std::size_t>(it->position()) - last);
        out += "***";
        last = static_cast<std::size_t>(it->position() + it->length());
    }
    out.append(s, last, std::string::npos);
    return out;
}

// Puts the diagnosis together as plain text in a fixed order of sections; an empty check list or
// registry text gets a placeholder line, so that a step that was not run is visible.
std::string buildReport(const ReportInputs& in)
{
    std::string t;
    t += "Quorvane 自动部署工具 诊断信息\n";
    t += "程序版本：" + in.programVersion + "\n";
    t += "系统版本：" + in.osVersion + "\n";
    t += "\n== 环境诊断 ==\n";
    if (in.checks.empty())
        t += "（没有运行）\n";
    else if (in.checksOutdated)
        t += std::string(kOutdatedNotice) + "\n";
    for (const CheckResult& c : in.checks) {
        t += "[" + std::string(checkStateText(c.state)) + "] " + c.title + "：" + c.summary + "\n";
        for (const std::string& d : c.details)
            t += "    " + d + "\n";
        if (c.timedOut)
            t += "    （超过时间限制，已被停止）\n";
        if (c.fix.kind != FixKind::None)
            t += "    可用的修复：" + c.fix.description + "\n";
    }
    t += "\n== npm 源 ==\n" + (in.registryText.empty() ? std::string("（没有检测）") : in.registryText) + "\n";
    t += "\n== 活动日志 ==\n";
    for (const std::string& line : in.logLines)
        t += line + "\n";
    // Masking runs over the finished text, so summaries, details and log lines all pass through
    // it.
    return redactSecrets(t, in.secrets);
}

} // namespace qv
