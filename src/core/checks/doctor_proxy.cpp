// 网络代理: the way npm goes to its registry (its own proxy settings, the proxy variables of a new
// terminal, never the system proxy), whether that way works, and the fixes that are safe: npm's
// own proxy settings removed, or set to the system's proxy. Environment variables are only named.
#include "core/checks/doctor.h"
#include "core/checks/doctor_internal.h"

#include "core/process/process.h"

#include <algorithm>
#include <cctype>

namespace qv {

using namespace doctor_detail;

namespace {

constexpr const char* kTitle = "网络代理";

// The answer of `npm config get ...`, or why there is none.
struct SettingsRead {
    // Holds npm's answer only while problem is empty; after a failure it keeps its defaults, so
    // callers test problem first.
    NpmNetworkSettings settings;
    std::string problem;
    bool timedOut = false;
};

// Runs npm through runCheckProgram with the given limit and turns the answer into either settings
// or a message for the user, never both.
SettingsRead readSettings(const std::string& npm, std::chrono::milliseconds limit)
{
    SettingsRead r;
    const NpmSettingsAnswer a =
        queryNpmNetworkSettings([&](const Args& args) { return runCheckProgram(npm, args, limit); });
    const LimitedOutput& out = a.output;
    // Tested before a.read so that a slow npm is reported as out of time and not as one that gave
    // no settings.
    if (out.timedOut) {
        r.timedOut = true;
        r.problem = "无法读取 npm 的网络设置：" + ranOutOfTime("npm config", limit);
    } else if (!a.read) {
        // A run that ended without an error but yielded no settings is explained as empty output.
        std::string why = out.err ? out.err.text() : std::string("输出为空");
        // npm's error text can quote a proxy address together with its password, so the line is
        // masked before it joins the message.
        if (std::string e = firstLine(out.errBytes); !e.empty())
            why += "：" + maskProxyCredentials(e);
        r.problem = "npm config 没有给出 npm 的网络设置（" + why + "）。";
    } else {
        r.settings = a.settings;
    }
    return r;
}

// Only letters, digits and the punctuation of a host and port: the address goes onto npm's
// command line, which cmd reads on Windows.
bool plainProxyAddress(const std::string& url)
{
    const ProxyAddress a = parseProxyAddress(url);
    return a.valid && a.user.empty() && a.password.empty() &&
           std::all_of(url.begin(), url.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '/' || c == '[' || c == ']';
           });
}

std::string registryName(const NpmNetworkFinding& f)
{
    // The registry address may carry credentials as well, hence the mask; with no address known
    // the text stays general.
    return f.settings.registry.empty() ? std::string("npm 源") : "npm 源 " + maskProxyCredentials(f.settings.registry);
}

// Expects at least one of the two npm proxy settings to be filled, as it is when the route's
// origin is NpmSettings. The keys gathered here are the ones applyNpmProxyFix later deletes.
Fix removeFix(const NpmNetworkFinding& f)
{
    Fix fix;
    fix.kind = FixKind::RemoveNpmProxy;
    std::string what;
    for (const auto& [key, value] : {std::pair{"https-proxy", f.settings.httpsProxy}, std::pair{"proxy", f.settings.proxy}}) {
        // A key that is not set is left out, so the description names just the commands that will
        // be run.
        if (value.empty())
            continue;
        fix.keys.push_back(key);
        what += std::string(what.empty() ? "" : "、") + key + "（当前为 " + maskProxyCredentials(value) + "）";
    }
    fix.description = "从 npm 的设置中删除 " + what + "：运行";
    // The two keys differ, so comparing with the last one is enough to leave out the comma at the
    // end: " npm config delete https-proxy， npm config delete proxy".
    for (const std::string& key : fix.keys)
        fix.description += " npm config delete " + key + (key == fix.keys.back() ? "" : "，");
    // What npm does once they are gone: the environment's proxy, or none.
    NpmNetworkSettings without = f.settings;
    without.httpsProxy.clear();
    without.proxy.clear();
    // The route is worked out again on a copy without both settings, because a proxy variable that
    // npm's settings had overridden may take effect once they are gone.
    const NpmRoute after = npmRouteFor(f.settings.registry, without, f.environment);
    fix.description += after.direct() ? "。之后 npm 直接连接 " + registryName(f) + "。"
                                      : "。之后 npm 将使用" + after.where + "中的代理 " +
                                            maskProxyCredentials(after.proxy) + "。";
    fix.description += "环境变量和系统代理不会改变。";
    return fix;
}

// The caller must have passed proxy through plainProxyAddress: it is shown here unmasked and later
// becomes a command argument.
Fix useSystemProxyFix(const NpmNetworkFinding& f, const std::string& proxy)
{
    Fix fix;
    fix.kind = FixKind::UseProxyForNpm;
    fix.proxy = proxy;
    fix.description = "让 npm 使用系统代理 " + proxy + "：运行 npm config set proxy " + proxy +
                      " 和 npm config set https-proxy " + proxy + "，写入当前用户的 npm 设置（.npmrc）。之后 npm 经这个代理访问 " +
                      registryName(f) + "；以后关闭代理工具时，需要再次进行环境诊断，移除这项设置。";
    return fix;
}

} // namespace

// Gathers the facts that judgeNetworkProxy turns into a result. Each step needs the one before it,
// and the first failure returns with problem set and the route not worked out.
NpmNetworkFinding readNpmNetwork(const SearchPaths& paths, std::chrono::milliseconds limit)
{
    NpmNetworkFinding f;
    f.npm = findProgram("npm", paths);
    if (f.npm.empty()) {
        f.problem = "没有找到 npm，无法确定它怎样连接网络；npm 随 Node.js 一起安装。";
        return f;
    }
    SettingsRead read = readSettings(f.npm, limit);
    f.timedOut = read.timedOut;
    f.problem = read.problem;
    if (!f.problem.empty())
        return f;
    f.settings = read.settings;
    f.environment = newTerminalProxyVariables();
    f.route = npmRouteFor(f.settings.registry, f.settings, f.environment);
    return f;
}

// Runs no program and opens no connection: the verdict follows from the finding and the probe
// results alone. A route through a proxy is settled in the first half; everything after it deals
// with npm going direct.
CheckResult judgeNetworkProxy(const NpmNetworkFinding& f, const ProxyProbes& p)
{
    CheckResult r = record(CheckId::NetworkProxy, kTitle);
    // Without npm's settings there is no route to judge, so this must come before f.route is read.
    if (!f.problem.empty()) {
        r.state = CheckState::Warn;
        r.timedOut = f.timedOut;
        r.summary = f.problem;
        return r;
    }
    const NpmRoute& route = f.route;
    const std::string registry = registryName(f);
    if (!route.direct()) {
        const std::string proxy = maskProxyCredentials(route.proxy);
        r.details.push_back("npm 使用的代理：" + proxy + "（设置在" + route.where + "）");
        // An address that does not parse fails whatever the probe says, and it gets its own
        // wording because there is no connection failure to quote.
        const bool invalid = !parseProxyAddress(route.proxy).valid;
        if (!invalid && p.proxyAnswered) {
            r.state = CheckState::Pass;
            r.summary = "npm 经代理 " + proxy + "（" + route.where + "）访问 " + registry + "，代理可以连接。";
            return r;
        }
        r.state = CheckState::Fail;
        r.summary = invalid ? "npm 使用的代理“" + proxy + "”（设置在" + route.where + "）不是有效的地址"
                            : "npm 使用的代理 " + proxy + "（设置在" + route.where + "）没有响应（" + p.proxyFailure + "）";
        r.summary += "：npm 的所有请求都经过它，安装和更新都会失败。";
        // A fix is offered just for npm's own settings; a proxy from the environment gets
        // instructions instead.
        if (route.origin == ProxyOrigin::NpmSettings) {
            r.summary += "如果代理工具已经不用了，可以删除这项设置；仍要使用它，请先打开代理工具。";
            r.fix = removeFix(f);
        } else {
            // The variable's name is taken as the last word of where: text ending in "
            // HTTPS_PROXY" yields "HTTPS_PROXY". Without a space rfind gives npos, which plus 1
            // wraps to 0, so the whole text is used.
            r.summary += "它来自" + route.where + "，本程序不会修改环境变量：请打开代理工具，或在“系统属性 → 环境变量”中删除 " +
                         route.where.substr(route.where.rfind(' ') + 1) + "，然后重新打开终端。";
        }
        return r;
    }

    // npm may go direct although a proxy is set, because a no-proxy entry covers the registry's
    // host; the detail tells the user which one.
    if (!route.bypass.empty())
        r.details.push_back("代理设置对 " + registry + " 不生效：它的主机在" + route.bypassWhere + "（" + route.bypass + "）之中。");
    if (!p.systemProxy.empty())
        r.details.push_back("系统代理：" + maskProxyCredentials(p.systemProxy) + "（npm 不使用系统代理）");
    // A working direct connection is enough to pass, even when a system proxy exists that npm
    // ignores.
    if (p.directAnswered) {
        r.state = CheckState::Pass;
        r.summary = "npm 不经代理，直接访问 " + registry + "，可以连接。";
        return r;
    }
    // This pair of results singles out the proxy as the cause: the registry is reachable, but not
    // by the way npm takes.
    if (!p.systemProxy.empty() && p.systemAnswered) {
        r.state = CheckState::Fail;
        r.summary = "npm 不经代理直接访问 " + registry + " 失败（" + p.directFailure + "），经系统代理 " +
                    maskProxyCredentials(p.systemProxy) + " 却可以访问：npm 不使用系统代理，所以安装和更新会失败。";
        // A no-proxy entry would keep npm off the proxy all the same: nothing to offer then.
        NpmNetworkSettings withProxy = f.settings;
        // Both keys get the address, just as the fix would set them, so the trial route shows what
        // npm would do afterwards.
        withProxy.httpsProxy = withProxy.proxy = p.systemProxy;
        const NpmRoute after = npmRouteFor(f.settings.registry, withProxy, f.environment);
        // The fix is offered when npm would really use the proxy and the address can go onto a
        // command line. If neither branch applies, the summary stands alone.
        if (!after.direct() && plainProxyAddress(p.systemProxy))
            r.fix = useSystemProxyFix(f, p.systemProxy);
        else if (!after.bypass.empty())
            r.details.push_back("设置了代理 npm 也不会用它访问 " + registry + "：它的主机在" + after.bypassWhere + "（" +
                                after.bypass + "）之中。");
        return r;
    }
    r.summary = "npm 不经代理直接访问 " + registry + " 失败（" + p.directFailure + "）";
    if (p.systemProxy.empty()) {
        // No proxy anywhere: nothing here to set right, the registry row says what to do.
        r.state = CheckState::Pass;
        r.summary += "；npm 和系统都没有设置代理，问题不在代理，请看“npm 源”一项。";
        return r;
    }
    // Neither way reaches the registry, so the proxy is not shown to be at fault: a warning that
    // points to the registry row, with no fix.
    r.state = CheckState::Warn;
    r.summary += "，经系统代理 " + maskProxyCredentials(p.systemProxy) + " 也无法访问（" + p.systemFailure +
                 "）。请看“npm 源”一项。";
    return r;
}

// Applies a fix made by removeFix or useSystemProxyFix in three steps: change npm's settings, read
// them back, and compare. Success is reported from what npm then says, not from the commands
// having run.
FixOutcome applyNpmProxyFix(const Fix& fix, std::chrono::milliseconds limit)
{
    FixOutcome o;
    const std::string npm = findProgram("npm", currentSearchPaths());
    if (npm.empty()) {
        o.err = Error::make("没有找到 npm");
        return o;
    }
    // Names the failed command by its first three arguments, so every call has to pass at least
    // three.
    auto run = [&](const Args& args) -> Error {
        LimitedOutput out = runCheckProgram(npm, args, limit);
        if (out.err)
            return Error::make("npm " + args[0] + " " + args[1] + " " + args[2] + " 失败（" + out.err.text() +
                               (out.errBytes.empty() ? "" : "：" + firstLine(out.errBytes)) + "）");
        return {};
    };
    if (fix.kind == FixKind::UseProxyForNpm) {
        // Checked again at the point of use, since the address is about to become part of a
        // command.
        if (!plainProxyAddress(fix.proxy)) {
            o.err = Error::make("代理地址无效");
            return o;
        }
        for (const char* key : {"proxy", "https-proxy"})
            if ((o.err = run({"config", "set", key, fix.proxy})))
                return o;
    } else if (fix.kind == FixKind::RemoveNpmProxy) {
        for (const std::string& key : fix.keys)
            if ((o.err = run({"config", "delete", key})))
                return o;
    } else {
        o.err = Error::make("不是 npm 代理的修复");
        return o;
    }

    // A command that succeeds does not prove the setting is gone or in force: another source, such
    // as a variable or a project's .npmrc, can still supply a value.
    SettingsRead after = readSettings(npm, limit);
    if (!after.problem.empty()) {
        o.err = Error::make(after.problem);
        return o;
    }
    if (fix.kind == FixKind::RemoveNpmProxy) {
        // Set in npm's global settings (beside Node.js) rather than the user's: removed there too.
        for (const std::string& key : fix.keys) {
            const std::string& left = key == "proxy" ? after.settings.proxy : after.settings.httpsProxy;
            // The first delete worked on the user's settings, npm's default place. If this global
            // one fails, after keeps the earlier reading and its leftover proxy is reported below.
            if (!left.empty() && !run({"config", "delete", key, "--location=global"}))
                after = readSettings(npm, limit);
        }
        // Looks at both settings, even if the fix named one key, because either is enough to keep
        // npm on a proxy.
        const std::string left = !after.settings.httpsProxy.empty() ? after.settings.httpsProxy : after.settings.proxy;
        if (!left.empty()) {
            o.err = Error::make("npm 仍在使用代理 " + maskProxyCredentials(left) +
                                "：它可能来自 npm_config_proxy 之类的环境变量，或当前目录的 .npmrc");
            return o;
        }
        o.message = "已从 npm 的设置中删除代理。";
    } else {
        // npm writes the address back in its own form ("http://host:port/").
        const std::string wanted = proxyEndpoint(fix.proxy);
        if (proxyEndpoint(after.settings.proxy) != wanted || proxyEndpoint(after.settings.httpsProxy) != wanted) {
            o.err = Error::make("npm 的代理设置没有改变");
            return o;
        }
        o.message = "npm 已设为使用代理 " + fix.proxy + "。";
    }
    // Reached only past every check above, so each early return leaves changed untouched.
    o.changed = true;
    return o;
}

} // namespace qv
