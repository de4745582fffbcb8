// The way npm goes: its settings, the environment a new terminal gets, and its no-proxy list, read
// the way npm 10 reads them; proxy addresses shown only without their passwords.
#include "core/network/npm_proxy.h"
#include "core/system/fsutil.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using qv::NpmNetworkSettings;
using qv::ProxyOrigin;
using qv::ProxyVariable;

namespace {

ProxyVariable var(const std::string& name, const std::string& value)
{
    return {name, value, "用户环境变量 " + name};
}

} // namespace

TEST(NpmProxy, ReadsNpmConfigGet)
{
    NpmNetworkSettings s;
    // npm.cmd may print a notice first; an unset proxy is "null".
    ASSERT_TRUE(qv::parseNpmNetworkSettings("npm warn config something old\r\n"
                                            "registry=https://registry.npmmirror.com/\r\n"
                                            "https-proxy=null\r\n"
                                            "proxy=http://user:p=w@127.0.0.1:7890/\r\n"
                                            "noproxy=\r\n",
                                            s));
    EXPECT_EQ(s.registry, "https://registry.npmmirror.com/");
    EXPECT_EQ(s.httpsProxy, "");
    EXPECT_EQ(s.proxy, "http://user:p=w@127.0.0.1:7890/");
    EXPECT_EQ(s.noproxy, "");
    NpmNetworkSettings none;
    EXPECT_FALSE(qv::parseNpmNetworkSettings("", none));
    EXPECT_FALSE(qv::parseNpmNetworkSettings("https://registry.npmjs.org/\n", none));
    EXPECT_EQ(qv::npmNetworkQuery(), (qv::Args{"config", "get", "registry", "https-proxy", "proxy", "noproxy"}));
}

// npm 10 refuses `config get` for a proxy that holds a password; its list shows the value masked.
TEST(NpmProxy, ReadsNpmConfigListWhenGetRefuses)
{
    const std::string refused = "npm error The proxy option is protected, and can not be retrieved in this way\n";
    const std::string list = "; \"global\" config from /etc/npmrc\n\n"
                             "https-proxy = \"http://127.0.0.1:7891/\"\n"
                             "; proxy = \"http://x:1/\" ; overridden by user\n\n"
                             "; \"user\" config from /home/a/.npmrc\n\n"
                             "proxy = \"http://a:***@127.0.0.1:7890/\"\n"
                             "noproxy = [\"localhost\",\"example.com\"]\n\n"
                             "; node bin location = /usr/bin/node\n; npm version = 10.9.4\n";
    std::vector<qv::Args> asked;
    const qv::NpmSettingsAnswer a = qv::queryNpmNetworkSettings([&](const qv::Args& args) {
        asked.push_back(args);
        qv::LimitedOutput out;
        if (args[1] == "get") {
            out.errBytes = refused;
            out.err = qv::Error::make("exit status 1");
        } else {
            out.bytes = list;
        }
        return out;
    });
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], (qv::Args{"config", "list"}));
    ASSERT_TRUE(a.read);
    EXPECT_EQ(a.settings.registry, "https://registry.npmjs.org/"); // the default, which the list leaves out
    EXPECT_EQ(a.settings.httpsProxy, "http://127.0.0.1:7891/");
    EXPECT_EQ(a.settings.proxy, "http://a:***@127.0.0.1:7890/");
    EXPECT_EQ(a.settings.noproxy, "localhost,example.com");

    // Any other failure is not retried another way.
    asked.clear();
    const qv::NpmSettingsAnswer failed = qv::queryNpmNetworkSettings([&](const qv::Args& args) {
        asked.push_back(args);
        qv::LimitedOutput out;
        out.err = qv::Error::make("exit status 1");
        out.errBytes = "npm error something else\n";
        return out;
    });
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(failed.read);
}

TEST(NpmProxy, RouteTable)
{
    const std::string https = "https://registry.npmjs.org/";
    const std::string http = "http://registry.local:4873/";
    const struct {
        const char* what;
        std::string url;
        NpmNetworkSettings npm;
        std::vector<ProxyVariable> env;
        std::string proxy; // empty: direct
        ProxyOrigin origin;
        std::string where;
        std::string bypass;
    } cases[] = {
        {"nothing set", https, {}, {}, "", ProxyOrigin::None, "", ""},
        {"https-proxy first", https, {https, "http://a:1", "http://b:2", ""}, {}, "http://a:1", ProxyOrigin::NpmSettings,
         "npm 设置 https-proxy", ""},
        {"proxy alone, for an https registry too", https, {https, "", "http://b:2", ""}, {}, "http://b:2",
         ProxyOrigin::NpmSettings, "npm 设置 proxy", ""},
        {"npm's settings before the environment", https, {https, "", "http://b:2", ""}, {var("HTTPS_PROXY", "http://e:3")},
         "http://b:2", ProxyOrigin::NpmSettings, "npm 设置 proxy", ""},
        {"environment when npm has none", https, {}, {var("HTTPS_PROXY", "http://e:3")}, "http://e:3",
         ProxyOrigin::Environment, "用户环境变量 HTTPS_PROXY", ""},
        {"any case", https, {}, {var("https_proxy", "http://e:3")}, "http://e:3", ProxyOrigin::Environment,
         "用户环境变量 https_proxy", ""},
        {"HTTP_PROXY is not used for an https registry", https, {}, {var("HTTP_PROXY", "http://h:4")}, "",
         ProxyOrigin::None, "", ""},
        {"HTTP_PROXY for an http registry", http, {}, {var("HTTP_PROXY", "http://h:4")}, "http://h:4",
         ProxyOrigin::Environment, "用户环境变量 HTTP_PROXY", ""},
        {"HTTPS_PROXY before HTTP_PROXY for an http registry", http, {},
         {var("HTTP_PROXY", "http://h:4"), var("HTTPS_PROXY", "http://e:3")}, "http://e:3", ProxyOrigin::Environment,
         "用户环境变量 HTTPS_PROXY", ""},
        {"PROXY last for an http registry", http, {}, {var("PROXY", "http://p:5")}, "http://p:5", ProxyOrigin::Environment,
         "用户环境变量 PROXY", ""},
        {"the user's value after the machine's wins", https, {},
         {{"HTTPS_PROXY", "http://m:6", "系统环境变量 HTTPS_PROXY"}, var("HTTPS_PROXY", "http://u:7")}, "http://u:7",
         ProxyOrigin::Environment, "用户环境变量 HTTPS_PROXY", ""},
        {"an empty variable is unset", https, {}, {var("HTTPS_PROXY", "")}, "", ProxyOrigin::None, "", ""},
        {"noproxy names the host's domain", https, {https, "http://a:1", "", "localhost, npmjs.org"}, {}, "",
         ProxyOrigin::None, "", "npmjs.org"},
        {"a leading dot is the same", https, {https, "http://a:1", "", ".npmjs.org"}, {}, "", ProxyOrigin::None, "",
         ".npmjs.org"},
        {"labels match whole", https, {https, "http://a:1", "", "pmjs.org"}, {}, "http://a:1", ProxyOrigin::NpmSettings,
         "npm 设置 https-proxy", ""},
        {"no wildcard in npm's rule", https, {https, "http://a:1", "", "*"}, {}, "http://a:1", ProxyOrigin::NpmSettings,
         "npm 设置 https-proxy", ""},
        {"NO_PROXY when npm's noproxy is empty", https, {}, {var("HTTPS_PROXY", "http://e:3"), var("NO_PROXY", "registry.npmjs.org")},
         "", ProxyOrigin::None, "", "registry.npmjs.org"},
        {"npm's noproxy before NO_PROXY", https, {https, "", "", "example.com"},
         {var("HTTPS_PROXY", "http://e:3"), var("no_proxy", "npmjs.org")}, "http://e:3", ProxyOrigin::Environment,
         "用户环境变量 HTTPS_PROXY", ""},
        {"a host name's case does not matter", "https://Registry.NPMJS.org/", {https, "http://a:1", "", "npmjs.ORG"}, {}, "",
         ProxyOrigin::None, "", "npmjs.ORG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qv::NpmRoute r = qv::npmRouteFor(c.url, c.npm, c.env);
        EXPECT_EQ(r.proxy, c.proxy);
        EXPECT_EQ(r.direct(), c.proxy.empty());
        EXPECT_EQ(r.origin, c.origin);
        EXPECT_EQ(r.where, c.bypass.empty() ? c.where : r.where);
        EXPECT_EQ(r.bypass, c.bypass);
    }
}

TEST(NpmProxy, AddressesAndTheirPasswords)
{
    const struct {
        std::string url;
        bool valid;
        std::string host;
        int port;
        std::string masked;
        std::string endpoint;
    } cases[] = {
        {"http://127.0.0.1:7890", true, "127.0.0.1", 7890, "http://127.0.0.1:7890", "127.0.0.1:7890"},
        {"http://proxy.corp.example/", true, "proxy.corp.example", 80, "http://proxy.corp.example/", "proxy.corp.example:80"},
        {"https://proxy.corp.example", true, "proxy.corp.example", 443, "https://proxy.corp.example", "proxy.corp.example:443"},
        {"socks5://127.0.0.1", true, "127.0.0.1", 1080, "socks5://127.0.0.1", "127.0.0.1:1080"},
        {"http://alice:s3cr%40t@10.0.0.1:3128", true, "10.0.0.1", 3128, "http://alice:***@10.0.0.1:3128", "10.0.0.1:3128"},
        {"http://tokenonly@10.0.0.1:3128/", true, "10.0.0.1", 3128, "http://***@10.0.0.1:3128/", "10.0.0.1:3128"},
        {"http://a:b:c@h:1", true, "h", 1, "http://a:***@h:1", "h:1"},
        {"http://[::1]:7890", true, "::1", 7890, "http://[::1]:7890", "::1:7890"},
        {"127.0.0.1:7890", false, "", 0, "127.0.0.1:7890", ""},
        {"user:pw@127.0.0.1:7890", false, "", 0, "***@127.0.0.1:7890", ""},
        {"ftp://h:21", false, "", 0, "ftp://h:21", ""},
        {"http://h:99999", false, "", 0, "http://h:99999", ""},
        {"http://h:x", false, "", 0, "http://h:x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const qv::ProxyAddress a = qv::parseProxyAddress(c.url);
        EXPECT_EQ(a.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(a.host, c.host);
            EXPECT_EQ(a.port, c.port);
        }
        EXPECT_EQ(qv::maskProxyCredentials(c.url), c.masked);
        EXPECT_EQ(qv::proxyEndpoint(c.url), c.endpoint);
    }
    const qv::ProxyAddress withPassword = qv::parseProxyAddress("http://alice:s3cr%40t@10.0.0.1:3128");
    EXPECT_EQ(withPassword.user, "alice");
    EXPECT_EQ(withPassword.password, "s3cr@t");
}

// A new terminal's proxy variables. On Windows they are the stored ones (the machine's, then the
// user's); elsewhere this program's environment, both spellings.
#ifndef _WIN32
TEST(NpmProxy, NewTerminalVariables)
{
    const char* names[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "PROXY", "proxy", "NO_PROXY", "no_proxy"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* n : names) {
        saved.emplace_back(n, qv::getEnv(n));
        qv::unsetEnv(n);
    }
    qv::setEnv("HTTPS_PROXY", "http://upper:1");
    qv::setEnv("https_proxy", "http://lower:2");
    qv::setEnv("NO_PROXY", "example.com");
    const auto vars = qv::newTerminalProxyVariables();
    for (const auto& [n, v] : saved) {
        if (v) qv::setEnv(n, *v);
        else qv::unsetEnv(n);
    }
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars[2].where, "环境变量 NO_PROXY");
    const qv::NpmRoute r = qv::npmRouteFor("https://registry.npmjs.org/", {}, vars);
    EXPECT_EQ(r.proxy, "http://lower:2");
    EXPECT_EQ(r.where, "环境变量 https_proxy");
}
#endif
