/*
 * Works out which proxy npm would use for a given address, and turns proxy addresses into parts,
 * masked text or a host and port. Settings come from npm's own answer, read as key=value lines or,
 * when npm refuses that query, from its JSON-like listing; variables come from the environment a
 * new terminal would get. The route calculation takes both as arguments and runs nothing itself,
 * so the caller gathers them first. Address handling rests on one splitter, which reports failure
 * through an empty optional. No state is kept between calls.
 */
#include "core/network/npm_proxy.h"

#include "core/common/urls.h"
#include "core/system/fsutil.h"
#include "core/system/stored_env.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

namespace qv {
namespace {

std::string lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    std::size_t b = s.find_first_not_of(blanks);
    // Without this return, a blank string would pass npos to substr, which throws.
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// What npm prints for a setting it does not have.
std::string setting(const std::string& value)
{
    // Unset values become empty here, so later code needs only one test, empty(), to see that a
    // setting is absent.
    std::string v = trim(value);
    return v == "null" || v == "undefined" || v == "false" ? std::string() : v;
}

std::vector<std::string> trimmedLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < output.size()) {
        // A last line without LF is kept, and a final LF adds no empty line after it. Blank lines
        // in between stay as empty strings, and trim removes the CR of a CRLF ending.
        std::size_t nl = output.find('\n', from);
        if (nl == std::string::npos)
            nl = output.size();
        lines.push_back(trim(output.substr(from, nl - from)));
        from = nl + 1;
    }
    return lines;
}

// False for a key that is none of the four npm is asked for.
bool assignSetting(NpmNetworkSettings& s, const std::string& key, const std::string& value)
{
    if (key == "registry")
        s.registry = trim(value);
    else if (key == "https-proxy")
        s.httpsProxy = setting(value);
    else if (key == "proxy")
        s.proxy = setting(value);
    else if (key == "noproxy")
        s.noproxy = setting(value);
    else
        return false;
    return true;
}

std::string percentDecoded(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist inside the string, so a stray percent sign is copied as it
        // stands: "p%40ss" gives "p@ss", while "100%" and "%4" stay unchanged.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct UrlParts {
    std::string scheme;   // lower case
    std::string userinfo; // before '@', as written
    std::string host;     // lower case; an IPv6 address keeps its brackets, as Node's hostname does
    std::string port;     // as written, may be empty
    // Offsets into the exact string given to splitUrl. A caller that cuts by them must cut that
    // same string, not an untrimmed copy.
    std::size_t hostStart = 0, authorityEnd = 0;
};

std::optional<UrlParts> splitUrl(const std::string& url)
{
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    UrlParts p;
    p.scheme = lower(url.substr(0, colon));
    if (!std::all_of(p.scheme.begin(), p.scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    const std::size_t start = colon + 3;
    p.authorityEnd = url.find_first_of("/?#", start);
    if (p.authorityEnd == std::string::npos)
        p.authorityEnd = url.size();
    std::string authority = url.substr(start, p.authorityEnd - start);
    p.hostStart = start;
    // The last '@' separates the host, so an unescaped '@' in a password stays in the userinfo
    // instead of leaking into the host.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        p.userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        p.hostStart = start + at + 1;
    }
    std::string hostPort = authority;
    // A bracketed host is cut at its ']' first, because the colons inside an IPv6 address would
    // otherwise be taken for the port separator.
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        p.host = hostPort.substr(0, close + 1);
        const std::string rest = hostPort.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::nullopt;
        if (!rest.empty())
            p.port = rest.substr(1);
    } else {
        const std::size_t c = hostPort.rfind(':');
        p.host = hostPort.substr(0, c);
        if (c != std::string::npos)
            p.port = hostPort.substr(c + 1);
    }
    p.host = lower(p.host);
    // An empty port passes, since all_of is true for an empty range; "h:" is accepted like "h".
    // Only the digits are checked here, the range is left to parseProxyAddress.
    if (p.host.empty() || !std::all_of(p.port.begin(), p.port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return p;
}

int defaultPort(const std::string& scheme)
{
    if (scheme == "https")
        return 443;
    // The prefix test covers every socks variant in knownProxyScheme. Schemes other than these and
    // https get 80.
    if (scheme.rfind("socks", 0) == 0)
        return 1080;
    return 80;
}

bool knownProxyScheme(const std::string& scheme)
{
    static const char* const schemes[] = {"http", "https", "socks", "socks4", "socks4a", "socks5", "socks5h"};
    return std::find(std::begin(schemes), std::end(schemes), scheme) != std::end(schemes);
}

std::vector<std::string> splitLabels(const std::string& host)
{
    std::vector<std::string> labels;
    std::string cur;
    for (char c : host) {
        if (c == '.') {
            // Empty labels are dropped, which is what makes a leading dot in a noproxy entry
            // meaningless.
            if (!cur.empty())
                labels.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        labels.push_back(cur);
    return labels;
}

// npm's rule: an entry matches when its labels, read from the right, are the host's last ones
// (".example.com" and "example.com" alike); no wildcards, no ports.
std::string noProxyMatch(const std::string& host, const std::string& list)
{
    // Comparing whole labels from the right means that for host "a.corp.test" the entry
    // ".corp.test" matches, but "rp.test" does not, as "rp" differs from "corp".
    std::vector<std::string> hostLabels = splitLabels(host);
    std::reverse(hostLabels.begin(), hostLabels.end());
    std::size_t from = 0;
    while (from <= list.size()) {
        std::size_t comma = list.find(',', from);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string entry = trim(list.substr(from, comma - from));
        from = comma + 1;
        std::vector<std::string> labels = splitLabels(lower(entry));
        // An entry without labels, from an empty list or a doubled comma, must be skipped: the
        // comparison below would have nothing to refuse and would match every host.
        if (labels.empty())
            continue;
        std::reverse(labels.begin(), labels.end());
        bool all = labels.size() <= hostLabels.size();
        for (std::size_t i = 0; all && i < labels.size(); ++i)
            all = labels[i] == hostLabels[i];
        // The entry is returned as the user wrote it, not lower-cased, so it can be shown and
        // found again in the list.
        if (all)
            return entry;
    }
    return {};
}

} // namespace

// Asked for several keys at once, npm prints one "key=value" line for each, the form
// parseNpmNetworkSettings reads. The names must match those in assignSetting.
Args npmNetworkQuery() { return {"config", "get", "registry", "https-proxy", "proxy", "noproxy"}; }

bool parseNpmNetworkSettings(const std::string& output, NpmNetworkSettings& out)
{
    bool any = false;
    for (const std::string& line : trimmedLines(output)) {
        const std::size_t eq = line.find('=');
        // The split is at the first '=', so a value may contain more of them. Lines with an
        // unknown key are ignored and do not count as an answer, while "proxy=null" does count, as
        // an empty setting.
        if (eq != std::string::npos && assignSetting(out, line.substr(0, eq), line.substr(eq + 1)))
            any = true;
    }
    return any;
}

std::vector<ProxyVariable> newTerminalProxyVariables()
{
    // The order of this list matters: npmRouteFor lets a later entry win over an earlier one of
    // the same name, ignoring case.
    std::vector<ProxyVariable> out;
    static const char* const names[] = {"HTTPS_PROXY", "HTTP_PROXY", "PROXY", "NO_PROXY"};
#ifdef _WIN32
    // Names are one whatever their case; the user's value is read after the machine's and wins.
    for (StoredScope scope : {StoredScope::Machine, StoredScope::User}) {
        for (const char* name : names) {
            const StoredValue v = readStoredVariable(scope, name);
            if (!v.exists || v.err)
                continue;
            out.push_back({name, v.expandType ? expandEnvReferences(v.raw) : v.raw,
                           std::string(scope == StoredScope::User ? "用户环境变量 " : "系统环境变量 ") + name});
        }
    }
#else
    // Both spellings may be set; the lower-case one is read last and wins, as most tools have it.
    for (const char* name : names) {
        for (const std::string& spelled : {std::string(name), lower(name)}) {
            if (std::optional<std::string> value = getEnv(spelled))
                out.push_back({spelled, *value, "环境变量 " + spelled});
        }
    }
#endif
    return out;
}

bool parseNpmConfigList(const std::string& output, NpmNetworkSettings& out)
{
    // Filled separately so that output without a single setting line leaves the caller's settings
    // untouched.
    NpmNetworkSettings s;
    s.registry = std::string(urls::npmOfficial); // npm's default, which the list leaves out
    bool any = false;
    for (const std::string& line : trimmedLines(output)) {
        // A section's heading, a value another source overrides, or a note: all start with ';'.
        const std::size_t eq = line.find(" = ");
        if (line.empty() || line.front() == ';' || eq == std::string::npos)
            continue;
        // Any setting counts, not only the four wanted: a listing that names none of them still
        // tells that they are at their defaults.
        any = true;
        const std::string key = line.substr(0, eq);
        // With exceptions turned off, text that is not JSON gives a discarded value, which is
        // neither string nor array, so text stays empty.
        const nlohmann::json value = nlohmann::json::parse(line.substr(eq + 3), nullptr, false);
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_array()) {
            // A list such as ["a","b"] becomes "a,b", the comma form noProxyMatch splits.
            for (const auto& v : value)
                if (v.is_string())
                    text += (text.empty() ? "" : ",") + v.get<std::string>();
        }
        assignSetting(s, key, text);
    }
    if (any)
        out = s;
    return any;
}

NpmSettingsAnswer queryNpmNetworkSettings(const std::function<LimitedOutput(const Args&)>& run)
{
    NpmSettingsAnswer a;
    a.output = run(npmNetworkQuery());
    if (!a.output.err) {
        a.read = parseNpmNetworkSettings(a.output.bytes, a.settings);
        return a;
    }
    // "The proxy option is protected, and can not be retrieved in this way" (npm 10 and later,
    // for an address that holds a password).
    if (a.output.timedOut || (a.output.errBytes + a.output.bytes).find("is protected") == std::string::npos)
        return a;
    // This replaces the refused answer, so the caller sees the output and error of the second run
    // only.
    a.output = run({"config", "list"});
    a.read = !a.output.err && parseNpmConfigList(a.output.bytes, a.settings);
    return a;
}

NpmRoute npmRouteFor(const std::string& url, const NpmNetworkSettings& npm, const std::vector<ProxyVariable>& env)
{
    NpmRoute route;
    const std::optional<UrlParts> target = splitUrl(url);
    const bool https = target && target->scheme == "https";

    // The environment as npm reduces it: names in lower case, a later one winning.
    auto variable = [&](const char* name) -> const ProxyVariable* {
        // Empty values are passed over, so an empty later variable does not hide an earlier one
        // that has a value.
        const ProxyVariable* found = nullptr;
        for (const ProxyVariable& v : env)
            if (lower(v.name) == name && !v.value.empty())
                found = &v;
        return found;
    };

    // npm's own settings come before the environment, and https-proxy before proxy, whatever the
    // scheme of the target.
    if (!npm.httpsProxy.empty()) {
        route = {ProxyOrigin::NpmSettings, npm.httpsProxy, "npm 设置 https-proxy", {}, {}};
    } else if (!npm.proxy.empty()) {
        route = {ProxyOrigin::NpmSettings, npm.proxy, "npm 设置 proxy", {}, {}};
    } else {
        const ProxyVariable* v = variable("https_proxy");
        // An https target uses https_proxy alone. Other targets, including an address that could
        // not be split, fall back to http_proxy and then proxy; the assignment inside the
        // condition leaves v null when http_proxy is missing.
        if (!v && !https && !(v = variable("http_proxy")))
            v = variable("proxy");
        if (v)
            route = {ProxyOrigin::Environment, v->value, v->where, {}, {}};
    }
    if (route.proxy.empty())
        return route;

    // The two lists are not merged: no_proxy from the environment is read only when npm's noproxy
    // is empty.
    std::string list = npm.noproxy;
    std::string listWhere = "npm 设置 noproxy";
    if (list.empty()) {
        if (const ProxyVariable* v = variable("no_proxy")) {
            list = v->value;
            listWhere = v->where;
        }
    }
    if (target) {
        if (std::string entry = noProxyMatch(target->host, list); !entry.empty()) {
            route.bypass = entry;
            route.bypassWhere = listWhere;
            // Clearing the proxy and origin marks a direct connection, while the text saying where
            // the proxy was set remains, next to the entry that bypassed it.
            route.proxy.clear();
            route.origin = ProxyOrigin::None;
        }
    }
    return route;
}

// Fields are filled as parsing goes on and valid is set last, so a rejected address may come back
// partly filled; check valid before using the rest.
ProxyAddress parseProxyAddress(const std::string& url)
{
    ProxyAddress a;
    const std::optional<UrlParts> p = splitUrl(trim(url));
    if (!p || !knownProxyScheme(p->scheme))
        return a;
    a.scheme = p->scheme;
    a.host = p->host;
    if (a.host.size() > 2 && a.host.front() == '[')
        a.host = a.host.substr(1, a.host.size() - 2);
    // Cutting to six digits keeps stoi from overflowing on a long number, yet still leaves it too
    // large: "99999999" becomes 999999 and fails the range check below.
    a.port = p->port.empty() ? defaultPort(p->scheme) : std::stoi(p->port.substr(0, 6));
    if (a.port <= 0 || a.port > 65535)
        return a;
    // Splitting comes before decoding, so an escaped colon belongs to its part: "a%3Ab:c" gives
    // user "a:b" and password "c". Later plain colons stay in the password.
    const std::size_t colon = p->userinfo.find(':');
    a.user = percentDecoded(p->userinfo.substr(0, colon));
    if (colon != std::string::npos)
        a.password = percentDecoded(p->userinfo.substr(colon + 1));
    a.valid = true;
    return a;
}

std::string maskProxyCredentials(const std::string& url)
{
    const std::string t = trim(url);
    const std::optional<UrlParts> p = splitUrl(t);
    if (!p) {
        // Not an address npm could use, but it may still hold "user:password@".
        const std::size_t at = t.rfind('@');
        // Without an '@' there is no credential part to hide, and the trimmed text is returned
        // whole.
        if (at == std::string::npos)
            return t;
        return "***@" + t.substr(at + 1);
    }
    if (p->userinfo.empty())
        return t;
    const std::size_t colon = p->userinfo.find(':');
    const std::string user = colon == std::string::npos ? p->userinfo : p->userinfo.substr(0, colon);
    const std::size_t userStart = t.find("://") + 3;
    // A user name without a password may itself be the secret (a token as the user): masked whole.
    std::string shown = colon == std::string::npos ? "***" : user + ":***";
    return t.substr(0, userStart) + shown + "@" + t.substr(p->hostStart);
}

std::string proxyEndpoint(const std::string& url)
{
    const ProxyAddress a = parseProxyAddress(url);
    if (!a.valid)
        return {};
    return a.host + ":" + std::to_string(a.port); // an IPv6 address without brackets, as Node.js prints it
}

} // namespace qv
