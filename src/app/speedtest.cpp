/*
 * Times one small metadata request to each registry, all at once, and reports every outcome under
 * the registry's position in the list. start sends the requests; success, error and timeout alike
 * end in the reply's finished signal, which leads to settle. There the result is stored and
 * pending_ counted down, and the round finishes at zero.
 */
#include "speedtest.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace qv {
namespace {

// A package every registry mirrors, whose install metadata is a few kilobytes.
constexpr char kProbePackage[] = "is-number";

// The timeout is checked first because the abort it causes would otherwise read as a cancelled
// request. An HTTP status of 400 or more comes next, so a 404 gives "HTTP 404" rather than a
// general connection error.
QString reasonFor(QNetworkReply* reply, bool timedOut)
{
    if (timedOut) return QStringLiteral("超时");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400) return QStringLiteral("HTTP %1").arg(status.toInt());
    switch (reply->error()) {
    case QNetworkReply::HostNotFoundError: return QStringLiteral("DNS 解析失败");
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("连接被拒绝");
    case QNetworkReply::RemoteHostClosedError:
        // An answer that had begun was cut off; otherwise the server hung up at once.
        return status.isValid() ? QStringLiteral("响应中途断开") : QStringLiteral("连接被服务器关闭");
    case QNetworkReply::TimeoutError: return QStringLiteral("超时");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("TLS 握手失败");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("代理连接失败");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: return QStringLiteral("网络不可用");
    default: return QStringLiteral("连接失败 (%1)").arg(reply->errorString());
    }
}

} // namespace

QUrl speedTestDocument(const QUrl& registry)
{
    // Joined as text so that the registry's path survives: a base ending in /npm or /npm/ leads to
    // /npm/is-number either way.
    QString base = registry.toString();
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return QUrl(base + QLatin1String(kProbePackage));
}

// Returns -1 when nothing has succeeded. Unanswered and failed entries are skipped, and a tie
// keeps the earlier one: failed, 120, 80, 80 gives 2.
int fastestResult(const QList<std::optional<SpeedResult>>& results)
{
    int best = -1;
    for (int i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        if (r && r->ok && (best < 0 || r->ms < results[best]->ms)) best = i;
    }
    return best;
}

RegistrySpeedTest::RegistrySpeedTest(QObject* parent) : QObject(parent), net_(new QNetworkAccessManager(this)) {}

RegistrySpeedTest::~RegistrySpeedTest()
{
    // Replies still in flight are ended quietly.
    for (QNetworkReply* r : net_->findChildren<QNetworkReply*>()) {
        // abort() emits finished at once, which would call settle during destruction if still
        // connected.
        r->disconnect(this);
        r->abort();
    }
}

void RegistrySpeedTest::start(const QList<QUrl>& registries, std::chrono::milliseconds timeout, bool useSystemProxy)
{
    // results_ and pending_ serve one round at a time, so a call during a round is ignored.
    if (running()) return;
    // npm users behind a proxy expect it to be used.
    net_->setProxy(useSystemProxy ? QNetworkProxy(QNetworkProxy::DefaultProxy) : QNetworkProxy(QNetworkProxy::NoProxy));
    // This setting is program-wide, not limited to net_.
    if (useSystemProxy) QNetworkProxyFactory::setUseSystemConfiguration(true);
    results_ = QList<std::optional<SpeedResult>>(registries.size());
    // The full count is set before any request goes out, so an early answer cannot end the round.
    pending_ = static_cast<int>(registries.size());
    Q_EMIT started();
    if (pending_ == 0) {
        Q_EMIT finished();
        return;
    }
    for (int i = 0; i < registries.size(); ++i) {
        QNetworkRequest request(speedTestDocument(registries[i]));
        // What npm asks for when it installs.
        request.setRawHeader("Accept", "application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8");
        // A cached answer would say nothing about the registry's speed.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        // Shared because the handlers run after this loop pass has ended.
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QNetworkReply* reply = net_->get(request);
        auto timedOut = std::make_shared<bool>(false);
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        // The flag must be set before abort(), which runs the finished handler straight away.
        connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
        timer->start(timeout);
        connect(reply, &QNetworkReply::finished, this, [this, i, reply, clock, timedOut] {
            settle(i, reply, clock->elapsed(), *timedOut);
        });
    }
}

void RegistrySpeedTest::settle(int index, QNetworkReply* reply, qint64 ms, bool timedOut)
{
    // The reply is still emitting its signal here, so it may only be deleted later.
    reply->deleteLater();
    SpeedResult r;
    if (!timedOut && reply->error() == QNetworkReply::NoError) {
        r.ok = true;
        r.ms = ms;
    } else {
        r.failure = reasonFor(reply, timedOut);
    }
    results_[index] = r;
    --pending_;
    Q_EMIT answered(index, r);
    if (pending_ == 0) Q_EMIT finished();
}

} // namespace qv
