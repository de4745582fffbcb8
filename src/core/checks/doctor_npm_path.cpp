// npm 全局目录在 Path 中: the folder the quorvane command lands in, on a stored Path; and the fix
// that appends it to the user's.
#include "core/checks/doctor.h"
#include "core/checks/doctor_internal.h"

#include "core/process/process.h"
#include "core/system/fsutil.h"

#include <mutex>

namespace qv {

using namespace doctor_detail;

namespace {

bool typeAfterAppend(const StoredValue& user, const std::string& newValue)
{
    // A new value gets the type Windows itself gives the user's Path.
    return !user.exists || user.expandType || newValue.find('%') != std::string::npos;
}

bool storedPathHolds(const StoredValue& v, const std::string& folder, const PathRules& rules)
{
    return v.exists && !v.err &&
           (pathListContains(expanded(v), folder, rules) || pathListContains(v.raw, folder, rules));
}

} // namespace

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
    const std::string after = appendToPathList(paths.user.raw, folder, rules);
    r.fix.kind = FixKind::AddToUserPath;
    r.fix.folder = folder;
    r.fix.description = "在用户环境变量 Path（HKEY_CURRENT_USER\\Environment）末尾追加一项：" + folder +
                        "。其余条目保持原样，值的类型为 " +
                        (typeAfterAppend(paths.user, after) ? "REG_EXPAND_SZ" : "REG_SZ") +
                        "；不需要管理员权限，之后新打开的终端生效。";
    return r;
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
    if (Error e = broadcastEnvironmentChange())
        o.message += "（通知其他程序失败：" + e.text() + "；注销后重新登录也会生效。）";
    return o;
}

} // namespace qv
