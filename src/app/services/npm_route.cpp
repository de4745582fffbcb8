/*
 * Works out the proxy npm would use for an address and expresses it for Qt and for the log.
 * findNpmWay takes one snapshot of npm's settings and the proxy variables, routeTo decides per
 * address from that snapshot, and qtProxyFor and describeRoute each turn the resulting route into
 * their own form. systemProxyFor is independent of that chain and consults the test override
 * first.
 */
#include "services/npm_route.h"

#include "core/checks/doctor.h"
#include "core/process/process.h"

#include <QMutex>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace qv {
namespace {

QString qstr(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Locked because systemProxyFor reads it on worker threads while another thread may set it.
struct SystemProxyOverride {
    QMutex mu;
    std::optional<QString> proxy;
};
SystemProxyOverride& systemOverride()
{
    static SystemProxyOverride o;
    return o;
}

} // namespace

NpmRoute NpmWay::routeTo(const QUrl& url) const
{
    return npmRouteFor(url.toString().toStdString(), settings, environment);
}

NpmWay findNpmWay()
{
    NpmWay way;
    const NpmSettingsAnswer a =
        queryNpmNetworkSettings([](const Args& args) { return runHiddenLimited("npm", args, kNpmLimit); });
    way.read = a.read;
    way.settings = a.settings;
    if (!a.read) {
        way.failure = a.output.err ? qstr(a.output.err.text()) : QStringLiteral("输出为空");
        if (!a.output.errBytes.empty()) {
            // Cut at CR or LF, so a Windows line end leaves no stray CR; without a line break the
            // whole text is kept.
            std::string first = a.output.errBytes.substr(0, a.output.errBytes.find_first_of("\r\n"));
            way.failure += QStringLiteral(": ") + qstr(maskProxyCredentials(first));
        }
    }
    way.environment = newTerminalProxyVariables();
    return way;
}

QNetworkProxy qtProxyFor(const NpmRoute& route)
{
    // NoProxy is spelled out because a default-constructed QNetworkProxy falls back to the
    // application's proxy.
    if (route.direct()) return QNetworkProxy(QNetworkProxy::NoProxy);
    const ProxyAddress a = parseProxyAddress(route.proxy);
    // An address npm cannot use fails npm's every request: the measurement fails the same way,
    // at a port nothing listens on.
    if (!a.valid) return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1);
    // A prefix test: "socks", "socks4" and "socks5h" all become Socks5Proxy, any other scheme
    // HttpProxy.
    const bool socks = a.scheme.rfind("socks", 0) == 0;
    QNetworkProxy p(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, qstr(a.host),
                    static_cast<quint16>(a.port), qstr(a.user), qstr(a.password));
    return p;
}

QString systemProxyFor(const QUrl& url)
{
    {
        // The lock ends with this block, so a slow system query below never holds up the setter.
        SystemProxyOverride& o = systemOverride();
        QMutexLocker lock(&o.mu);
        if (o.proxy) return *o.proxy;
    }
    const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // The first usable entry decides: a direct entry ahead of a proxy gives an empty result, while
    // an entry without a host is passed over.
    for (const QNetworkProxy& p : found) {
        if (p.type() == QNetworkProxy::NoProxy || p.type() == QNetworkProxy::DefaultProxy) return {};
        if (p.hostName().isEmpty()) continue;
        const QString scheme = p.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5") : QStringLiteral("http");
        QString host = p.hostName();
        if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']'); // IPv6
        return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(p.port());
    }
    return {};
}

void setSystemProxyForTest(std::optional<QString> proxy)
{
    SystemProxyOverride& o = systemOverride();
    QMutexLocker lock(&o.mu);
    o.proxy = std::move(proxy);
}

QString describeRoute(const NpmRoute& route)
{
    if (!route.direct())
        return QStringLiteral("经 npm 的代理 %1（%2）").arg(qstr(maskProxyCredentials(route.proxy)), qstr(route.where));
    // Direct although a proxy may be configured: the host matched an exemption, so the text names
    // where that was set.
    if (!route.bypass.empty())
        return QStringLiteral("直接连接（主机在%1中）").arg(qstr(route.bypassWhere));
    return QStringLiteral("直接连接（npm 没有设置代理）");
}

} // namespace qv
