// The doctor's runner: the checks' table, their turns at running programs, and what they share.
// Each check lives in a file of its own (doctor_<check>.cpp).
#include "core/checks/doctor.h"
#include "core/checks/doctor_internal.h"

#include "core/process/process.h"
#include "core/system/fsutil.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qv {

namespace doctor_detail {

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

} // namespace doctor_detail

using namespace doctor_detail;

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

// A braced list is evaluated left to right, so the checks run one after another in this order, on
// the calling thread.
std::vector<CheckResult> runAllChecks(const SearchPaths& paths)
{
    return {checkNode(paths), checkNpmGlobalPath(paths), checkQuorvane(paths),
            checkExecutionPolicy(Shell::WindowsPowerShell, paths), checkExecutionPolicy(Shell::Pwsh, paths)};
}

} // namespace qv
