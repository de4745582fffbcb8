#include "services/speedtest.h"

#include "services/background.h"
#include "services/net_reason.h"
#include "services/npm_route.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>


namespace qv {
namespace {

// A package every registry mirrors, whose install metadata is a few kilobytes.
constexpr char kProbePackage[] = "is-number";
} // namespace

QUrl speedTestDocument(const QUrl& registry, const QString& package)
{
    QString base = registry.toString();
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return QUrl(base + (package.isEmpty() ? QLatin1String(kProbePackage) : package));
}

int fastestResult(const QList<std::optional<SpeedResult>>& results)
{
    int best = -1;
    for (int i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        if (r && r->ok && (best < 0 || r->ms < results[best]->ms)) best = i;
    }
    return best;
}

RegistrySpeedTest::RegistrySpeedTest(QObject* parent) : QObject(parent) {}

RegistrySpeedTest::~RegistrySpeedTest()
{
    // Replies still in flight are ended quietly.
    for (QNetworkReply* r : findChildren<QNetworkReply*>()) {
        r->disconnect(this);
        r->abort();
    }
}

namespace {

struct Ways {
    NpmWay npm;
    QList<NpmRoute> routes;
    QStringList systemProxies; // per registry; empty where the system goes directly
};

// "npm 直接访问这些源；系统代理 … 不会被 npm 使用，测速也没有经过它。" and the like.
QString noteFor(const Ways& w)
{
    QString note;
    if (w.routes.isEmpty()) return note;
    const NpmRoute& first = w.routes.front();
    const bool same = std::all_of(w.routes.begin(), w.routes.end(),
                                  [&](const NpmRoute& r) { return r.proxy == first.proxy; });
    note = same ? QStringLiteral("npm 连接这些源的方式：") + describeRoute(first)
                : QStringLiteral("npm 连接这些源的方式：按 npm 的 noproxy 设置，有的直接连接，有的经代理");
    if (!w.npm.read) note += QStringLiteral("（没能读取 npm 的设置：") + w.npm.failure + QStringLiteral("）");
    // Where the system's proxy would have taken another way: the figures are npm's, not a browser's.
    QString system;
    for (int i = 0; i < w.routes.size(); ++i)
        if (!w.systemProxies[i].isEmpty() && w.routes[i].direct()) system = w.systemProxies[i];
    if (!system.isEmpty())
        note += QStringLiteral("。npm 不使用系统代理 %1，测速也没有经过它")
                    .arg(QString::fromStdString(maskProxyCredentials(system.toStdString())));
    return note + QStringLiteral("。");
}

} // namespace

void RegistrySpeedTest::startAsNpmGoes(const QList<QUrl>& registries, std::chrono::milliseconds timeout)
{
    if (running()) return;
    results_ = QList<std::optional<SpeedResult>>(registries.size());
    pending_ = static_cast<int>(registries.size());
    note_.clear();
    Q_EMIT started();
    if (pending_ == 0) {
        Q_EMIT finished();
        return;
    }
    QPointer<RegistrySpeedTest> self(this);
    startBackground([self, registries, timeout] {
        Ways w;
        w.npm = findNpmWay();
        for (const QUrl& url : registries) {
            w.routes << w.npm.routeTo(url);
            w.systemProxies << systemProxyFor(url);
        }
        postToUi([self, registries, timeout, w] {
            if (!self) return;
            self->note_ = noteFor(w);
            for (int i = 0; i < registries.size(); ++i) self->measure(i, registries[i], timeout, qtProxyFor(w.routes[i]));
        });
    });
}

void RegistrySpeedTest::start(const QList<QUrl>& registries, std::chrono::milliseconds timeout,
                              const QNetworkProxy& proxy)
{
    if (running()) return;
    note_.clear();
    results_ = QList<std::optional<SpeedResult>>(registries.size());
    pending_ = static_cast<int>(registries.size());
    Q_EMIT started();
    if (pending_ == 0) {
        Q_EMIT finished();
        return;
    }
    for (int i = 0; i < registries.size(); ++i) measure(i, registries[i], timeout, proxy);
}

void RegistrySpeedTest::measure(int index, const QUrl& registry, std::chrono::milliseconds timeout,
                                const QNetworkProxy& proxy)
{
    // A manager of its own, dropped with its answer. Qt hands a request to a connection only once
    // that connection is set up; a request aborted before then leaves the half-open connection in
    // the manager's per-host cache, and the next request to that host waits behind it instead of
    // connecting anew. Dropping the manager closes every connection it opened.
    auto* net = new QNetworkAccessManager(this);
    net->setProxy(proxy);
    QNetworkRequest request(speedTestDocument(registry, package_));
    // What npm asks for when it installs.
    request.setRawHeader("Accept", "application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    // Only the answer's size and time matter: it is read as it comes and thrown away.
    boundedGet(net, request, timeout, kSpeedMaxAnswer, false, this, [this, index, net](BoundedAnswer answer) {
        SpeedResult r;
        if (answer.failure.isEmpty()) {
            r.ok = true;
            r.ms = answer.ms;
        } else {
            r.failure = answer.failure;
        }
        net->deleteLater(); // and with it the reply and its connection
        settle(index, r);
    });
}

void RegistrySpeedTest::settle(int index, const SpeedResult& r)
{
    results_[index] = r;
    --pending_;
    Q_EMIT answered(index, r);
    if (pending_ == 0) Q_EMIT finished();
}

} // namespace qv
