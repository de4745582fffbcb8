// 网络代理: what the row says and offers for each way npm goes and what the network answered, and
// its fixes carried out by real npm 10 on private settings.
#include "proc_fixture.h"
#include "testenv.h"

#include "core/checks/doctor.h"
#include "core/network/npm_proxy.h"

#include <gtest/gtest.h>

#include <string>

using namespace qvtest;
using qv::CheckState;
using qv::FixKind;
using qv::NpmNetworkFinding;
using qv::ProxyProbes;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

NpmNetworkFinding finding(const std::string& httpsProxy, const std::string& proxy,
                          std::vector<qv::ProxyVariable> env = {}, const std::string& noproxy = {})
{
    NpmNetworkFinding f;
    f.npm = "npm";
    f.settings = {"https://registry.npmjs.org/", httpsProxy, proxy, noproxy};
    f.environment = std::move(env);
    f.route = qv::npmRouteFor(f.settings.registry, f.settings, f.environment);
    return f;
}

ProxyProbes proxyAnswers(bool answered)
{
    ProxyProbes p;
    p.proxyAnswered = answered;
    p.proxyFailure = answered ? "" : "连接被拒绝";
    return p;
}

ProxyProbes direct(bool answered, const std::string& system = {}, bool systemAnswered = false)
{
    ProxyProbes p;
    p.directAnswered = answered;
    p.directFailure = answered ? "" : "超时";
    p.systemProxy = system;
    p.systemAnswered = systemAnswered;
    p.systemFailure = systemAnswered ? "" : "代理连接失败";
    return p;
}

} // namespace

TEST(DoctorProxy, WhatTheRowSays)
{
    const qv::ProxyVariable envProxy{"HTTPS_PROXY", "http://127.0.0.1:7891", "用户环境变量 HTTPS_PROXY"};
    NpmNetworkFinding noNpm;
    noNpm.problem = "没有找到 npm，无法确定它怎样连接网络；npm 随 Node.js 一起安装。";
    const struct {
        const char* what;
        NpmNetworkFinding f;
        ProxyProbes p;
        CheckState state;
        FixKind fix;
        std::vector<std::string> says;
    } cases[] = {
        {"npm's proxy answers", finding("", "http://127.0.0.1:7890"), proxyAnswers(true), CheckState::Pass, FixKind::None,
         {"经代理 http://127.0.0.1:7890", "npm 设置 proxy"}},
        {"npm's proxy is closed", finding("http://127.0.0.1:7890", ""), proxyAnswers(false), CheckState::Fail,
         FixKind::RemoveNpmProxy, {"http://127.0.0.1:7890", "没有响应（连接被拒绝）", "npm 设置 https-proxy"}},
        {"the environment's proxy is closed", finding("", "", {envProxy}), proxyAnswers(false), CheckState::Fail,
         FixKind::None, {"http://127.0.0.1:7891", "用户环境变量 HTTPS_PROXY", "不会修改环境变量", "删除 HTTPS_PROXY"}},
        {"npm's proxy is no address", finding("", "127.0.0.1:7890"), proxyAnswers(true), CheckState::Fail,
         FixKind::RemoveNpmProxy, {"不是有效的地址"}},
        {"direct and reachable", finding("", ""), direct(true), CheckState::Pass, FixKind::None, {"直接访问"}},
        {"direct, the system proxy would not differ in the result", finding("", ""), direct(true, "http://127.0.0.1:7890", true),
         CheckState::Pass, FixKind::None, {"直接访问", "npm 不使用系统代理"}},
        {"only the system proxy reaches the registry", finding("", ""), direct(false, "http://127.0.0.1:7890", true),
         CheckState::Fail, FixKind::UseProxyForNpm, {"经系统代理 http://127.0.0.1:7890 却可以访问"}},
        {"a no-proxy entry would keep npm off it", finding("", "", {}, "npmjs.org"), direct(false, "http://127.0.0.1:7890", true),
         CheckState::Fail, FixKind::None, {"npm 设置 noproxy"}},
        {"neither way", finding("", ""), direct(false, "http://127.0.0.1:7890", false), CheckState::Warn, FixKind::None,
         {"也无法访问", "“npm 源”"}},
        {"no proxy anywhere: not the proxy's fault", finding("", ""), direct(false), CheckState::Pass, FixKind::None,
         {"问题不在代理", "“npm 源”"}},
        {"npm could not be asked", noNpm, {}, CheckState::Warn, FixKind::None, {"没有找到 npm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qv::CheckResult r = qv::judgeNetworkProxy(c.f, c.p);
        EXPECT_EQ(r.id, qv::CheckId::NetworkProxy);
        EXPECT_EQ(r.title, "网络代理");
        EXPECT_EQ(r.state, c.state) << r.summary;
        EXPECT_EQ(r.fix.kind, c.fix) << r.summary;
        std::string all = r.summary;
        for (const std::string& d : r.details) all += "\n" + d;
        for (const std::string& s : c.says) EXPECT_TRUE(contains(all, s)) << s << " not in: " << all;
    }
}

// The question says exactly what will change; a password never appears in the row, its details or
// the question.
TEST(DoctorProxy, FixesSayWhatChangesWithoutPasswords)
{
    const qv::ProxyVariable envProxy{"HTTPS_PROXY", "http://env:envpw@127.0.0.1:7891", "用户环境变量 HTTPS_PROXY"};
    const qv::CheckResult removal = qv::judgeNetworkProxy(
        finding("http://alice:pa55word@127.0.0.1:7890", "http://alice:pa55word@127.0.0.1:7890", {envProxy}),
        proxyAnswers(false));
    ASSERT_EQ(removal.fix.kind, FixKind::RemoveNpmProxy);
    EXPECT_EQ(removal.fix.keys, (std::vector<std::string>{"https-proxy", "proxy"}));
    const std::string& q = removal.fix.description;
    EXPECT_TRUE(contains(q, "npm config delete https-proxy")) << q;
    EXPECT_TRUE(contains(q, "npm config delete proxy")) << q;
    EXPECT_TRUE(contains(q, "http://alice:***@127.0.0.1:7890")) << q;
    // What npm does afterwards: the environment's proxy, still there.
    EXPECT_TRUE(contains(q, "用户环境变量 HTTPS_PROXY中的代理 http://env:***@127.0.0.1:7891")) << q;
    std::string all = removal.summary + q;
    for (const std::string& d : removal.details) all += d;
    EXPECT_FALSE(contains(all, "pa55word")) << all;
    EXPECT_FALSE(contains(all, "envpw")) << all;

    const qv::CheckResult use = qv::judgeNetworkProxy(finding("", ""), direct(false, "http://127.0.0.1:7890", true));
    ASSERT_EQ(use.fix.kind, FixKind::UseProxyForNpm);
    EXPECT_EQ(use.fix.proxy, "http://127.0.0.1:7890");
    EXPECT_TRUE(contains(use.fix.description, "npm config set proxy http://127.0.0.1:7890")) << use.fix.description;
    EXPECT_TRUE(contains(use.fix.description, "npm config set https-proxy http://127.0.0.1:7890")) << use.fix.description;

    // Only a plain address goes onto npm's command line.
    for (const char* odd : {"http://127.0.0.1:7890&calc", "http://u:p@127.0.0.1:7890", "http://127.0.0.1:7890 x"}) {
        const qv::CheckResult r = qv::judgeNetworkProxy(finding("", ""), direct(false, odd, true));
        EXPECT_EQ(r.fix.kind, FixKind::None) << odd;
        qv::Fix fix;
        fix.kind = FixKind::UseProxyForNpm;
        fix.proxy = odd;
        EXPECT_TRUE(qv::applyNpmProxyFix(fix).err) << odd;
    }
}

#if defined(QV_NODE) && defined(QV_NPM_CLI) && !defined(_WIN32)
// The settings are read, removed and set by real npm 10, in a private user and global npmrc.
TEST(DoctorProxy, RealNpmReadsAndFixes)
{
    TempDir root;
    qv::test::TempProfile profile;
    const fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    const std::string userrc = (root.path() / "npmrc").string();
    const std::string globalrc = (root.path() / "global-npmrc").string();
    writeFile(bin / "npm", "#!/bin/sh\nexport NPM_CONFIG_USERCONFIG='" + userrc + "' NPM_CONFIG_GLOBALCONFIG='" +
                               globalrc + "' NPM_CONFIG_UPDATE_NOTIFIER=false\nexec '" QV_NODE "' '" QV_NPM_CLI
                               "' \"$@\"\n");
    fs::permissions(bin / "npm", fs::perms::owner_all);
    EnvGuard path("PATH", bin.string() + ":/usr/bin:/bin");
    EnvGuard noEnvProxy("HTTPS_PROXY", std::nullopt);
    EnvGuard noEnvProxyLower("https_proxy", std::nullopt);
    writeFile(userrc, "proxy=http://alice:pa55word@127.0.0.1:7890/\nregistry=https://registry.npmmirror.com/\n");
    writeFile(globalrc, "https-proxy=http://127.0.0.1:7891/\n");

    const qv::SearchPaths paths = qv::currentSearchPaths();
    NpmNetworkFinding f = qv::readNpmNetwork(paths);
    ASSERT_EQ(f.problem, "");
    EXPECT_EQ(f.settings.registry, "https://registry.npmmirror.com/");
    EXPECT_EQ(f.route.proxy, "http://127.0.0.1:7891/");
    EXPECT_EQ(f.route.where, "npm 设置 https-proxy");

    const qv::CheckResult row = qv::judgeNetworkProxy(f, proxyAnswers(false));
    ASSERT_EQ(row.fix.kind, FixKind::RemoveNpmProxy);
    // One in the user's settings, one in the global ones beside Node.js: both go.
    const qv::FixOutcome removed = qv::applyNpmProxyFix(row.fix);
    ASSERT_FALSE(removed.err) << removed.err.text();
    EXPECT_TRUE(removed.changed);
    f = qv::readNpmNetwork(paths);
    EXPECT_TRUE(f.route.direct()) << f.route.proxy;
    EXPECT_EQ(f.settings.registry, "https://registry.npmmirror.com/"); // nothing else changed

    qv::Fix use;
    use.kind = FixKind::UseProxyForNpm;
    use.proxy = "http://127.0.0.1:7892";
    const qv::FixOutcome set = qv::applyNpmProxyFix(use);
    ASSERT_FALSE(set.err) << set.err.text();
    f = qv::readNpmNetwork(paths);
    EXPECT_EQ(f.settings.proxy, "http://127.0.0.1:7892");
    EXPECT_EQ(f.settings.httpsProxy, "http://127.0.0.1:7892");
}
#endif
