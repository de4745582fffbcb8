/*
 * Turns the output of a failed npm or installer run into a cause, an advice and a remedy for the
 * user. A fixed, ordered table of rules is tried line by line, first on ordinary lines and then,
 * if none fits, on npm's warnings. The first match is then refined with the whole output: a
 * connection failure may turn out to be npm's own proxy, and a full disk may be narrowed to the
 * cache or the global folder. Output given as one text is split into lines and takes the same
 * path.
 */
#include "core/install/failure_reasons.h"

#include "core/network/npm_proxy.h"

#include <algorithm>
#include <cctype>

namespace qv {
namespace {

// One thing a line may say: an error code, matched as a whole word and case as printed, or a
// phrase, matched anywhere in any case.
struct Pattern {
    // A view that does not own its text, so patterns have to be built from string literals, as the
    // table does.
    std::string_view text;
    bool code = false;
};

struct Rule {
    // Doubles as an identifier: explainFailure compares it with "network", "dns" and kDiskFull, so
    // renaming a row means changing those too.
    const char* name;
    std::vector<Pattern> patterns;
    const char* cause;
    const char* advice;
    Remedy remedy;
    bool onWarnings = false; // npm reports it as a warning only
};

Pattern code(std::string_view c) { return {c, true}; }
Pattern phrase(std::string_view p) { return {p, false}; }

// Has to equal the name of the disk row in the table, otherwise the cause is no longer narrowed to
// the cache or global folder.
constexpr std::string_view kDiskFull = "diskFull";

// In order: where one line fits two rules, the earlier rule names it.
const std::vector<Rule>& rules()
{
    // Built on the first call and kept until the program ends, which is why ruleFor may return
    // pointers into it. Order decides ties: a line with both ENOSPC and EPERM is named diskFull,
    // because that row stands before fileLocked.
    static const std::vector<Rule> table = {
        {"installerChanged",
         {phrase("安装脚本校验失败")},
         "下载的安装脚本与本程序记录的校验值不一致：官方安装脚本已经更新。",
         "请先更新本程序，再进行一键安装；不要绕过校验直接运行这个脚本。",
         Remedy::None},
        {"tls",
         {code("UNABLE_TO_GET_ISSUER_CERT_LOCALLY"), code("UNABLE_TO_GET_ISSUER_CERT"), code("SELF_SIGNED_CERT_IN_CHAIN"),
          code("CERT_HAS_EXPIRED"), code("DEPTH_ZERO_SELF_SIGNED_CERT"), code("UNABLE_TO_VERIFY_LEAF_SIGNATURE"),
          code("ERR_TLS_CERT_ALTNAME_INVALID"), phrase("trust relationship for the SSL/TLS secure channel")},
         "HTTPS 证书验证失败：公司的代理或安全软件正在检查 HTTPS 连接，换上了不受信任的证书。",
         "请联系网络管理员，或在安全软件中关闭 HTTPS 扫描后再试；不要关闭证书验证。",
         Remedy::None},
        {"installerDownload",
         {phrase("下载安装脚本失败")},
         "无法下载安装脚本：网络不通，或安装脚本所在的服务器暂时无法访问。",
         "检查网络连接后重试。",
         Remedy::Retry},
        {"proxyAuth",
         {code("E407"), phrase("407 Proxy Authentication Required")},
         "代理服务器要求身份验证（407），npm 无法通过它连接 npm 源。",
         "检查 npm 的代理设置，或换一个不需要代理的网络；也可以测试各个 npm 源，换用能直接连接的源。",
         Remedy::SpeedTest},
        {"dns",
         {code("ENOTFOUND"), code("EAI_AGAIN")},
         "找不到 npm 源的服务器（域名解析失败）：网络已断开，或 DNS 暂时不可用。",
         "检查网络连接；网络正常时测试各个 npm 源，换用能连接的源后再试。",
         Remedy::SpeedTest},
        {"network",
         {code("ETIMEDOUT"), code("ESOCKETTIMEDOUT"), code("ECONNRESET"), code("ECONNREFUSED"), code("ENETUNREACH"),
          code("EHOSTUNREACH"), phrase("socket hang up"), phrase("network timeout at")},
         "连接 npm 源失败（超时、被拒绝或被中断）：从这台电脑到当前 npm 源很慢或不通。",
         "测试各个 npm 源的速度，换用更快的源后再试。",
         Remedy::SpeedTest},
        {"notPublished",
         {code("E404"), code("ETARGET"), phrase("is not in this registry"), phrase("No matching version found for")},
         "当前 npm 源上没有所需的 Quorvane 版本：这个镜像可能还没有同步最新发布。",
         "测试各个 npm 源，换用其他源（例如官方源）后再试。",
         Remedy::SpeedTest},
        {"integrity",
         {code("EINTEGRITY")},
         "下载的安装包与校验值不符：npm 源或本机缓存中的文件已损坏。",
         "测试各个 npm 源，换用其他源后再试。",
         Remedy::SpeedTest},
        {"diskFull",
         {code("ENOSPC"), phrase("no space left on device"), phrase("not enough space on the disk")},
         "磁盘空间不足：npm 全局目录或缓存所在的磁盘已满，文件无法写入。",
         "清理该磁盘（删除不需要的文件、清空回收站）后重试。",
         Remedy::Retry,
         true},
        {"nodeTooOld",
         {code("EBADENGINE"), phrase("Unsupported engine")},
         "当前 Node.js 版本太旧，不满足 Quorvane 的要求。",
         "安装新版的便携版 Node.js，然后再试。",
         Remedy::PortableNode},
        {"fileLocked",
         {code("EPERM"), code("EACCES"), code("EBUSY"), phrase("operation not permitted"), phrase("resource busy or locked")},
         "npm 无法修改全局目录中的文件：文件可能正被运行中的 Quorvane 或安全软件占用。",
         "关闭所有正在运行 Quorvane 的窗口和终端后重试；仍然失败时，暂停安全软件的实时防护再试。",
         Remedy::Retry},
        {"scriptsDisabled",
         {phrase("running scripts is disabled on this system"), phrase("在此系统上禁止运行脚本")},
         "PowerShell 的执行策略禁止运行脚本，npm 的 PowerShell 脚本无法启动。",
         "运行环境诊断，按提示修复执行策略后再试。",
         Remedy::Doctor},
        {"npmMissing",
         {phrase("The term 'npm' is not recognized"), phrase("'npm' is not recognized as an internal or external command"),
          phrase("无法将“npm”项识别为"), phrase("'npm' 不是内部或外部命令"), phrase("npm: command not found"),
          phrase("npm: not found"), phrase("exec: \"npm\": executable file not found")},
         "找不到 npm：Node.js 没有安装，或新打开的终端找不到它。",
         "安装便携版 Node.js，然后再试。",
         Remedy::PortableNode},
        {"nodeMissing",
         {phrase("The term 'node' is not recognized"), phrase("'node' is not recognized as an internal or external command"),
          phrase("无法将“node”项识别为"), phrase("'node' 不是内部或外部命令"), phrase("env: 'node': No such file or directory"),
          phrase("env: node: No such file or directory"), phrase("node: command not found"), phrase("node: not found"),
          phrase("Could not determine Node.js install directory")},
         "找不到 node：npm 需要的 Node.js 没有安装，或新打开的终端找不到它。",
         "安装便携版 Node.js，然后再试。",
         Remedy::PortableNode},
    };
    return table;
}

// The underscore counts as part of a word, so UNABLE_TO_GET_ISSUER_CERT is not found inside
// UNABLE_TO_GET_ISSUER_CERT_LOCALLY.
bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool hasCode(std::string_view line, std::string_view c)
{
    // Goes on after an occurrence inside a longer word: in "E4040 E404" the first is rejected for
    // the digit after it and the second accepted. The start and end of the line count as word
    // borders.
    for (std::size_t at = line.find(c); at != std::string_view::npos; at = line.find(c, at + 1)) {
        const bool before = at > 0 && wordChar(line[at - 1]);
        const bool after = at + c.size() < line.size() && wordChar(line[at + c.size()]);
        if (!before && !after) return true;
    }
    return false;
}

// Works on single bytes, and the cast keeps the bytes of Chinese text from reaching std::tolower
// as negative values.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool hasPhrase(std::string_view line, std::string_view p)
{
    return std::search(line.begin(), line.end(), p.begin(), p.end(), [](char a, char b) { return lower(a) == lower(b); }) !=
           line.end();
}

bool matches(const Rule& rule, std::string_view line)
{
    return std::any_of(rule.patterns.begin(), rule.patterns.end(),
                       [&](const Pattern& p) { return p.code ? hasCode(line, p.text) : hasPhrase(line, p.text); });
}

// The line as the program printed it, without the mark the home page puts on error output.
std::string_view bare(std::string_view line)
{
    constexpr std::string_view mark = "[stderr] ";
    // substr shortens itself to the line's length, so a line shorter than the mark simply does not
    // match.
    if (line.substr(0, mark.size()) == mark) line.remove_prefix(mark.size());
    return line;
}

bool isWarning(std::string_view line)
{
    line = bare(line);
    // "npm warn " has 9 characters, so searching just the first 9 makes this a prefix test that
    // ignores case. "npm WARN deprecated" is a warning; a line that mentions the words further on
    // is not.
    return hasPhrase(line.substr(0, 9), "npm warn ");
}

// With warning set, only rules marked onWarnings are tried, so a harmless warning cannot be taken
// for the cause. Returns null when no rule fits.
const Rule* ruleFor(std::string_view line, bool warning)
{
    for (const Rule& r : rules())
        if ((!warning || r.onWarnings) && matches(r, bare(line))) return &r;
    return nullptr;
}

enum class FullDisk { Unknown, InstallFolder, Cache };

// Where the disk is full: npm's warnings about a package's files are written into the folder it
// installs into; an error names the cache only through a path in it.
FullDisk whereDiskFull(const std::vector<std::string>& lines)
{
    // The cache is looked for in all lines before any warning is considered, so a cache path
    // anywhere outranks a TAR_ENTRY_ERROR.
    for (const std::string& line : lines) {
        const std::string_view l = bare(line);
        if (hasPhrase(l, "_cacache") || hasPhrase(l, "npm-cache")) return FullDisk::Cache;
    }
    for (const std::string& line : lines)
        if (isWarning(line) && hasCode(bare(line), "TAR_ENTRY_ERROR")) return FullDisk::InstallFolder;
    return FullDisk::Unknown;
}

// The other end of the failed connection is npm's own proxy: Node.js names it "host:port" (a
// proxy named "localhost" by the address it resolved to), or its host when the name does not resolve.
bool failedAtProxy(const std::vector<std::string>& lines, const std::string& npmProxy)
{
    const ProxyAddress proxy = parseProxyAddress(npmProxy);
    // Without a usable proxy address there is nothing to compare, and the caller keeps the reason
    // from the table.
    if (!proxy.valid) return false;
    const std::string port = ":" + std::to_string(proxy.port);
    std::vector<std::string> ends{proxy.host + port};
    if (proxy.host == "localhost") ends = {"127.0.0.1" + port, "::1" + port, "localhost" + port};
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        // A name that did not resolve is printed without a port, so it cannot be found through
        // ends.
        if (hasPhrase(line, "ENOTFOUND " + proxy.host)) return true;
        return std::any_of(ends.begin(), ends.end(), [&](const std::string& end) {
            const std::size_t at = line.find(end);
            // Not a longer port ("127.0.0.1:78901") or address ("10.127.0.0.1:7890").
            return at != std::string::npos &&
                   (at + end.size() == line.size() || !std::isdigit(static_cast<unsigned char>(line[at + end.size()]))) &&
                   (at == 0 || line[at - 1] == ' ');
        });
    });
}

// Replaces the table's network and DNS reasons, whose advice to change registries cannot help
// here. The address is shown with its credentials masked.
FailureReason proxyNotAnswering(const std::string& npmProxy)
{
    const std::string shown = maskProxyCredentials(npmProxy);
    return {"proxyDown",
            "npm 设置了代理 " + shown + "，但这个代理没有响应：npm 的所有请求都经过它，所以连接失败，换用其他 npm 源也没有用。",
            "打开代理工具后重试；不再使用代理时，运行环境诊断，在“网络代理”一项中移除它。", Remedy::Doctor};
}

} // namespace

// Returns nothing when no line is recognised. The order of the lines counts before the order of
// the rules: the first line that fits any rule decides.
std::optional<FailureReason> explainFailure(const std::vector<std::string>& lines, const std::string& npmProxy)
{
    const Rule* found = nullptr;
    for (const std::string& line : lines)
        if (!isWarning(line) && (found = ruleFor(line, false))) break;
    // Warnings are a last resort, for runs whose ordinary lines explain nothing. "npm warn tar
    // TAR_ENTRY_ERROR ENOSPC: no space left on device" is skipped by the first loop, found here as
    // diskFull, and then placed in the global folder by whereDiskFull.
    if (!found)
        for (const std::string& line : lines)
            if (isWarning(line) && (found = ruleFor(line, true))) break;
    if (!found) return std::nullopt;
    FailureReason reason {found->name, found->cause, found->advice, found->remedy};
    // Passes all lines, not just the matching one, since the error code and the address may be
    // printed on different lines.
    if ((reason.rule == "network" || reason.rule == "dns") && failedAtProxy(lines, npmProxy))
        return proxyNotAnswering(npmProxy);
    if (reason.rule == kDiskFull) {
        switch (whereDiskFull(lines)) {
        case FullDisk::Cache: reason.cause = "磁盘空间不足：npm 缓存所在的磁盘已满，下载的文件无法写入。"; break;
        case FullDisk::InstallFolder: reason.cause = "磁盘空间不足：npm 全局目录所在的磁盘已满，Quorvane 的文件无法写入。"; break;
        // Keeps the table's cause, which names both the global folder and the cache.
        case FullDisk::Unknown: break;
        }
    }
    return reason;
}

// Splits at line feeds and drops a carriage return before them: "a\r\nb" gives "a" and "b". Blank
// lines inside are kept, and a final line feed adds no empty line.
std::optional<FailureReason> explainFailure(std::string_view output, const std::string& npmProxy)
{
    std::vector<std::string> lines;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        // At the last line end is npos, which substr takes as everything that is left.
        std::string_view line = output.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return explainFailure(lines, npmProxy);
}

// Warnings count here as much as errors, because npm may report files it failed to write as
// warnings only.
bool npmFilesNotWritten(const std::vector<std::string>& lines)
{
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        const std::string_view l = bare(line);
        return hasCode(l, "TAR_ENTRY_ERROR") || hasCode(l, "ENOSPC");
    });
}

// A fixed reason that reads no output, for when there is no line to match.
FailureReason notWorkingAfterRun()
{
    return {"notWorking", "Quorvane 的文件不完整或无法运行，也可能是新打开的终端找不到它。",
            "运行环境诊断查看原因；Quorvane 已损坏时，重新安装即可。", Remedy::Doctor};
}

std::string remedyLabel(Remedy r)
{
    switch (r) {
    case Remedy::SpeedTest: return "前往测速";
    case Remedy::Doctor: return "环境诊断";
    case Remedy::PortableNode: return "安装便携版 Node.js";
    case Remedy::Retry: return "重试";
    // Leaves the switch for the empty label below. With no default case, compilers that warn about
    // unhandled enumerators will point out a new Remedy.
    case Remedy::None: break;
    }
    return {};
}

} // namespace qv
