// Windows PowerShell / PowerShell 7 执行策略: whether npm's and quorvane's .ps1 shims may run; and
// the fix that sets RemoteSigned for the current user.
#include "core/checks/doctor.h"
#include "core/checks/doctor_internal.h"

#include "core/process/process.h"

namespace qv {

using namespace doctor_detail;

namespace {

constexpr const char* kGetPolicy = "Get-ExecutionPolicy";
constexpr const char* kSetPolicy = "Set-ExecutionPolicy -Scope CurrentUser -ExecutionPolicy RemoteSigned -Force";

const char* shellProgram(Shell shell) { return shell == Shell::WindowsPowerShell ? "powershell" : "pwsh"; }
const char* shellName(Shell shell) { return shell == Shell::WindowsPowerShell ? "Windows PowerShell" : "PowerShell 7"; }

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

CheckResult checkExecutionPolicy(Shell shell, const SearchPaths& paths, std::chrono::milliseconds limit)
{
    CheckResult r = record(shell == Shell::WindowsPowerShell ? CheckId::WindowsPowerShellPolicy : CheckId::PwshPolicy,
                           shell == Shell::WindowsPowerShell ? "Windows PowerShell 执行策略" : "PowerShell 7 执行策略");
    const std::string name = shellName(shell);
    std::string program = findProgram(shellProgram(shell), paths);
    if (program.empty()) {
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

} // namespace qv
