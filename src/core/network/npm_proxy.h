#pragma once
// The way npm goes to a registry: its own proxy settings, then the proxy variables of the
// environment a new terminal gets, with its no-proxy list; never Windows' system proxy, which
// npm does not read. Read the way npm reads them, so that whatever tests or explains npm's
// connection takes npm's path and not another.
#include "core/common/error.h"
#include "core/process/process.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {

// npm's network settings as `npm config get` prints them. An unset proxy ("null", "false",
// "undefined" or nothing) is empty.
struct NpmNetworkSettings {
    std::string registry;
    std::string httpsProxy; // https-proxy
    std::string proxy;
    std::string noproxy;
};

// The arguments after `npm` that print the settings above, one "key=value" line each.
Args npmNetworkQuery();
// Reads that output; notices before the answer are skipped. False when no setting was printed.
bool parseNpmNetworkSettings(const std::string& output, NpmNetworkSettings& out);
// Reads `npm config list`, which npm prints also where a proxy holds a password (shown as ***),
// while `npm config get` then refuses to answer. Settings left at their default are not listed.
bool parseNpmConfigList(const std::string& output, NpmNetworkSettings& out);

struct NpmSettingsAnswer {
    NpmNetworkSettings settings;
    LimitedOutput output; // of the last program run; its err, or an empty answer, is the failure
    bool read = false;
};
// Asks npm for its network settings through `run` (a program run with a time limit): `npm config
// get`, then `npm config list` where npm refuses to print a proxy that holds a password.
NpmSettingsAnswer queryNpmNetworkSettings(const std::function<LimitedOutput(const Args&)>& run);

// One proxy variable of the environment, and where a user finds it.
struct ProxyVariable {
    std::string name;  // as stored: HTTPS_PROXY, http_proxy, NO_PROXY, ...
    std::string value;
    std::string where; // "用户环境变量 HTTPS_PROXY", "系统环境变量 NO_PROXY", "环境变量 https_proxy"
};

// The proxy variables (https_proxy, http_proxy, proxy, no_proxy, in any case) that a new terminal
// gets, in the order npm reads them, a later one of the same name winning: on Windows the
// machine's stored values, then the user's; elsewhere this program's environment.
std::vector<ProxyVariable> newTerminalProxyVariables();

enum class ProxyOrigin { None, NpmSettings, Environment };

struct NpmRoute {
    ProxyOrigin origin = ProxyOrigin::None;
    std::string proxy;     // the proxy npm uses for the address, as set (credentials included); empty: direct
    std::string where;     // where it is set, for a user: "npm 设置 https-proxy", "用户环境变量 HTTPS_PROXY"
    std::string bypass;    // npm has a proxy, but this no-proxy entry names the host, so it goes directly
    std::string bypassWhere;
    bool direct() const { return proxy.empty(); }
};

// The way npm takes to `url`: https-proxy, then proxy from its settings (for any address); when
// both are unset, https_proxy for an https address, https_proxy, http_proxy or proxy for an http
// one; no proxy when npm's noproxy (or, when that is empty, no_proxy) has an entry whose
// dot-separated labels end the host's.
NpmRoute npmRouteFor(const std::string& url, const NpmNetworkSettings& npm, const std::vector<ProxyVariable>& env);

struct ProxyAddress {
    bool valid = false;
    std::string scheme; // http, https, socks, socks4, socks4a, socks5, socks5h
    std::string host;
    int port = 0;
    std::string user;     // percent-decoded
    std::string password; // percent-decoded
};

// A proxy as npm reads it (a URL with a scheme); the port defaults to the scheme's.
ProxyAddress parseProxyAddress(const std::string& url);

// The address with its password (and any other secret part) shown as ***: the only form of a
// proxy address that is shown, logged or reported.
std::string maskProxyCredentials(const std::string& url);

// "host:port" as Node.js names the other end of a failed connection ("connect ECONNREFUSED
// 127.0.0.1:7890"); empty for an invalid address.
std::string proxyEndpoint(const std::string& url);

} // namespace qv
