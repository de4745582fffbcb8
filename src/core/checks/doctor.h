#pragma once
// The environment doctor: one function per check, each a pure function of its inputs that runs
// its programs with a time limit and returns a plain record, so that the interface can run the
// checks side by side on worker threads and show each row as soon as it ends. Fixes are
// described in the record and applied only by a separate call after the user has agreed.
#include "core/common/error.h"
#include "core/network/npm_proxy.h"
#include "core/process/process.h"
#include "core/system/stored_env.h"

#include <chrono>
#include <string>
#include <vector>

namespace qv {

enum class CheckState { Pass, Warn, Fail };

// 通过 / 警告 / 失败
const char* checkStateText(CheckState state);

enum class CheckId { Node, NpmGlobalPath, Quorvane, WindowsPowerShellPolicy, PwshPolicy, NetworkProxy };

enum class FixKind {
    None,
    PortableNode,       // the interface offers its portable Node.js installation; nothing in here
    AddToUserPath,      // applyUserPathFix(fix.folder)
    SetExecutionPolicy, // applyExecutionPolicyFix(fix.shell)
    RemoveNpmProxy,     // applyNpmProxyFix(fix): deletes fix.keys from npm's settings
    UseProxyForNpm,     // applyNpmProxyFix(fix): sets npm's proxy and https-proxy to fix.proxy
};

enum class Shell { WindowsPowerShell, Pwsh };

struct Fix {
    FixKind kind = FixKind::None;
    std::string description; // exactly what will change, for the confirmation dialog
    std::string folder;      // AddToUserPath: the folder to append
    Shell shell = Shell::WindowsPowerShell; // SetExecutionPolicy
    std::vector<std::string> keys; // RemoveNpmProxy: npm's settings to delete
    std::string proxy;             // UseProxyForNpm: the address, never with credentials
};

struct CheckResult {
    CheckId id = CheckId::Node;
    std::string title;                // the row's name
    CheckState state = CheckState::Fail;
    std::string summary;              // one plain sentence: what was found and why it matters
    std::vector<std::string> details; // further lines for the report (each node found, ...)
    Fix fix;
    bool timedOut = false;            // a program passed its time limit and was ended
};

// The search paths a check compares: this program's own PATH (inherited when it started, stale
// after an installation) and the stored values that new terminals get.
struct SearchPaths {
    std::string inherited;
    StoredValue user;
    StoredValue machine;

    // What a new terminal searches: the machine's entries, then the user's, %VAR% expanded where
    // the value's type says so.
    std::string newTerminal() const;
};

// Reads PATH and both stored values now.
SearchPaths currentSearchPaths();

// This program's PATH brought up to date: what a new terminal searches, then the inherited
// folders it lacks (a PATH handed down by a parent keeps working). The inherited PATH when
// nothing is stored.
std::string pathFollowingStored(const SearchPaths& paths);

// Sets this program's PATH to pathFollowingStored(currentSearchPaths()), so that the children it
// starts from now on, and their children, find what was installed since it started (a portable
// Node.js, npm's global folder). True when PATH changed. Call it on the UI thread only.
bool followStoredPath();

// The program a new terminal would run; this program's own PATH as a last resort. Empty: none.
std::string findForNewTerminal(const std::string& name, const SearchPaths& paths);

// Time limits per program run, counted from its start. They leave room for the first start of a
// program that security software scans on a busy machine: a program past its limit is ended and
// its row says it could not answer in time, never that the program is broken.
inline constexpr std::chrono::milliseconds kNodeLimit {30000};
inline constexpr std::chrono::milliseconds kNpmLimit {60000};
inline constexpr std::chrono::milliseconds kQuorvaneLimit {30000};
inline constexpr std::chrono::milliseconds kPowerShellLimit {30000};
inline constexpr std::chrono::milliseconds kSetPolicyLimit {45000};

// How many of the doctor's programs run at once. Six checks started together made each start
// (PowerShell's above all) wait for the others, so a program's limit ran out while it waited for
// the processor; a check beyond these waits for a turn before its program starts and its limit
// begins.
inline constexpr int kProgramsAtOnce = 2;

// runHiddenLimited in the doctor's turn: waits until fewer than kProgramsAtOnce of the doctor's
// programs run (first come, first served), then runs this one with its limit. Safe from any thread.
LimitedOutput runCheckProgram(const std::string& name, const Args& args, std::chrono::milliseconds limit);

// "<what> 在 N 秒内没有结束，已被停止…": a program that ran out of time, said as that and nothing more.
std::string ranOutOfTime(const std::string& what, std::chrono::milliseconds limit);

// Every `node` a new terminal can find (each run with `-v`), which one wins, and whether that
// one meets the portable installer's rule.
CheckResult checkNode(const SearchPaths& paths, std::chrono::milliseconds limit = kNodeLimit);
// The folder `npm prefix -g` names, where the quorvane command lands, on a stored Path.
CheckResult checkNpmGlobalPath(const SearchPaths& paths, std::chrono::milliseconds limit = kNpmLimit);
// quorvane as a new terminal finds it, with its version; compared with this program's PATH.
CheckResult checkQuorvane(const SearchPaths& paths, std::chrono::milliseconds limit = kQuorvaneLimit);
// The effective execution policy of Windows PowerShell or PowerShell 7.
CheckResult checkExecutionPolicy(Shell shell, const SearchPaths& paths,
                                 std::chrono::milliseconds limit = kPowerShellLimit);

// 网络代理, in two steps: npm's network settings are read in the doctor's turn (the program's
// part), then the interface tries the network the way npm goes and judges with what it found.
struct NpmNetworkFinding {
    std::string npm;              // the npm a new terminal runs
    NpmNetworkSettings settings;  // as it printed them
    std::vector<ProxyVariable> environment;
    NpmRoute route;               // the way to settings.registry
    std::string problem;          // npm could not be asked: why, one sentence; the rest is empty
    bool timedOut = false;
};
NpmNetworkFinding readNpmNetwork(const SearchPaths& paths, std::chrono::milliseconds limit = kNpmLimit);

// What the interface found on the network for a finding without a problem.
struct ProxyProbes {
    // npm has a proxy: whether a connection to it opened, and why not.
    bool proxyAnswered = false;
    std::string proxyFailure;
    // npm goes directly: whether the registry answered directly, and why not.
    bool directAnswered = false;
    std::string directFailure;
    // The system's proxy for the registry's address (PAC and automatic detection resolved), as
    // "http://host:port" or "socks5://host:port"; empty: the system goes directly too.
    std::string systemProxy;
    bool systemAnswered = false; // the registry answered through it
    std::string systemFailure;
};
CheckResult judgeNetworkProxy(const NpmNetworkFinding& finding, const ProxyProbes& probes);

// Every check that needs no network, one after another (the interface runs them one per thread).
std::vector<CheckResult> runAllChecks(const SearchPaths& paths);

struct FixOutcome {
    Error err;             // the fix was not applied
    bool changed = false;  // false with no error: nothing needed changing
    std::string message;   // what happened, one sentence for the interface
};

// Appends folder to the user's stored Path unless a stored Path already holds it (compared after
// expansion, case-insensitively on Windows, ignoring a trailing separator). Other entries stay
// byte for byte; the value keeps REG_EXPAND_SZ. Then tells running programs. Reads the value
// afresh, so a check's record may be stale.
FixOutcome applyUserPathFix(const std::string& folder);

// Set-ExecutionPolicy -Scope CurrentUser -ExecutionPolicy RemoteSigned -Force, then reads the
// effective policy again (a Group Policy setting can still override the user's choice). Runs the
// program a check on currentSearchPaths() finds.
FixOutcome applyExecutionPolicyFix(Shell shell, std::chrono::milliseconds limit = kSetPolicyLimit);

// Removes npm's proxy settings (RemoveNpmProxy) or points them at fix.proxy (UseProxyForNpm)
// with the npm a new terminal runs, then reads the settings again to confirm.
FixOutcome applyNpmProxyFix(const Fix& fix, std::chrono::milliseconds limit = kNpmLimit);

// ---------------------------------------------------------------- pure pieces, tested directly

// The portable installer's rule on `node -v` text: "vMAJOR.MINOR." with MAJOR > 22, or 22 with
// MINOR >= 19. Any other shape counts as too old.
bool nodeVersionMeetsRule(const std::string& text);

// How PATH-style lists are read: Windows uses ';' and compares folders case-insensitively.
struct PathRules {
    char separator = ';';
    bool ignoreCase = true;
};
PathRules nativePathRules();

std::vector<std::string> splitPathList(const std::string& list, const PathRules& rules);
// The same folder, ignoring trailing separators, surrounding quotes and (by the rules) case.
bool sameFolder(const std::string& a, const std::string& b, const PathRules& rules);
bool pathListContains(const std::string& list, const std::string& folder, const PathRules& rules);
// The old value with folder appended (unchanged when an entry already names it): nothing else
// changes, an empty value becomes the folder alone.
std::string appendToPathList(const std::string& list, const std::string& folder, const PathRules& rules);

// ---------------------------------------------------------------- 复制诊断信息

struct ReportInputs {
    std::string programVersion;
    std::string osVersion; // osVersionText()
    std::vector<CheckResult> checks;
    bool checksOutdated = false;       // the environment has changed since they were made
    std::string registryText;          // the npm registry reachability, as the interface found it
    std::vector<std::string> logLines; // the activity log
    std::vector<std::string> secrets;  // known secret values (keys the interface holds), masked too
};

// Said above diagnosis results that were made before the environment last changed.
inline constexpr const char* kOutdatedNotice = "以下为上次诊断结果（环境已变化，请重新诊断）";

// Plain text for the clipboard. Everything in it goes through redactSecrets.
std::string buildReport(const ReportInputs& in);

// Masks what looks like a key or token: sk-... keys, Bearer tokens, key=value and "apiKey": "..."
// pairs whose name suggests a secret, passwords in URLs, and long base64 or hex runs.
std::string redactSecrets(const std::string& text, const std::vector<std::string>& secrets = {});

} // namespace qv
