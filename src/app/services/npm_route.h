#pragma once
// The network as npm sees it, for whatever tests or explains npm's connection: npm's own proxy
// settings and a new terminal's proxy variables (core/network/npm_proxy.h), as a Qt proxy. Windows'
// system proxy, which npm ignores, is only ever looked up to say where it would differ.
#include "core/network/npm_proxy.h"

#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <optional>

namespace qv {

// npm's network settings and the environment a new terminal gets, read now. Worker thread: it
// runs npm (the one this program's PATH finds) with a time limit.
struct NpmWay {
    bool read = false; // npm answered; otherwise only the environment counts, as for an npm without settings
    QString failure;   // why npm did not answer
    NpmNetworkSettings settings;
    std::vector<ProxyVariable> environment;

    NpmRoute routeTo(const QUrl& url) const;
};
NpmWay findNpmWay();

// The proxy for Qt's network: none when npm goes directly (never the system's).
QNetworkProxy qtProxyFor(const NpmRoute& route);

// The system's proxy for `url` as Qt finds it (on Windows WinHTTP: automatic detection, PAC and
// the user's manual setting), as "http://host:port" or "socks5://host:port"; empty when the system
// goes directly. Worker thread: a PAC file may have to be fetched.
QString systemProxyFor(const QUrl& url);
// Tests only: the system's proxy is this one (empty: none); nullopt brings the real one back.
void setSystemProxyForTest(std::optional<QString> proxy);

// "经 npm 的代理 http://127.0.0.1:7890（npm 设置 proxy）" or "直接连接（npm 没有设置代理）": the way
// npm takes, as one phrase for a row or a log line. Passwords never appear.
QString describeRoute(const NpmRoute& route);

} // namespace qv
