// 新终端中的 Quorvane: the quorvane command a new terminal finds, and whether it runs.
#include "core/checks/doctor.h"
#include "core/checks/doctor_internal.h"

#include "core/checks/envcheck.h"
#include "core/process/process.h"

namespace qv {

using namespace doctor_detail;

// Compares two searches, the Path a new terminal would get and the one this program inherited,
// then runs the first hit of the new terminal's search, which is the one a user would start.
CheckResult checkQuorvane(const SearchPaths& paths, std::chrono::milliseconds limit)
{
    CheckResult r = record(CheckId::Quorvane, "新终端中的 Quorvane");
    const PathRules rules = nativePathRules();
    std::vector<std::string> fresh = lookPathAll("quorvane", paths.newTerminal());
    std::vector<std::string> own = lookPathAll("quorvane", paths.inherited);
    if (fresh.empty()) {
        // Found by this program but not by a new terminal: the command exists and only the saved
        // Path lacks its folder, so this is a warning.
        if (!own.empty()) {
            r.state = CheckState::Warn;
            r.summary = "本程序的 PATH 能找到 quorvane（" + own.front() +
                        "），但保存的 Path 里没有它的目录，新打开的终端找不到它。";
            r.details.push_back("把该目录加入用户 Path 的修复见“npm 全局目录在 Path 中”一项。");
        } else {
            // The state stays as record() set it.
            r.summary = "没有找到 quorvane 命令，新终端里无法运行 Quorvane，需要先安装。";
        }
        return r;
    }
    const std::string& exe = fresh.front();
    r.details.push_back("位置：" + exe);
    LimitedOutput out = runCheckProgram(exe, {"--version"}, limit);
    std::string version = out.err ? std::string() : parseQuorvaneVersion(out.bytes);
    // Must precede the test for an empty version, or a slow start would be reported as damaged
    // files.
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
        // Folders are compared, not files, so two hits side by side in one folder are not
        // announced as different installations.
        if (!sameFolder(folderOf(own.front()), folderOf(exe), rules))
            r.details.push_back("本程序自身的 PATH 找到的是另一个：" + own.front() + "。");
    }
    return r;
}

} // namespace qv
