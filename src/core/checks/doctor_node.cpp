// Node.js 版本: every node a new terminal finds, which one wins, and whether it is new enough.
#include "core/checks/doctor.h"
#include "core/checks/doctor_internal.h"

#include "core/process/process.h"

#include <algorithm>
#include <regex>

namespace qv {

using namespace doctor_detail;

namespace {

// One match per folder: a folder listed twice is searched twice but finds the same file.
std::vector<std::string> distinctFolders(const std::vector<std::string>& files, const PathRules& rules)
{
    std::vector<std::string> out;
    for (const std::string& f : files) {
        bool seen = std::any_of(out.begin(), out.end(),
                                [&](const std::string& o) { return sameFolder(folderOf(o), folderOf(f), rules); });
        if (!seen)
            out.push_back(f);
    }
    return out;
}


} // namespace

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

} // namespace qv
