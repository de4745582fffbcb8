#include "services/latest_version.h"

#include "services/background.h"
#include "services/net_reason.h"

#include "core/checks/semver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace qv {
namespace {

constexpr char kPackage[] = "quorvane";

struct TestTarget {
    std::optional<QUrl> registry;
    std::chrono::milliseconds timeout = kLatestTimeout;
};
TestTarget& testTarget()
{
    static TestTarget target;
    return target;
}

LatestResult failed(const QString& reason) { return {false, QString(), reason}; }

} // namespace

void setLatestRegistryForTest(std::optional<QUrl> registry, std::chrono::milliseconds timeout)
{
    testTarget() = {std::move(registry), timeout};
}

std::optional<QUrl> latestRegistryForTest() { return testTarget().registry; }

std::chrono::milliseconds latestTimeout() { return testTarget().timeout; }

QUrl quorvanePackageDocument(const QUrl& registry)
{
    QString base = registry.toString();
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return QUrl(base + QLatin1String(kPackage));
}

LatestResult latestFromDocument(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return failed(QStringLiteral("包文档无效"));
    const QJsonValue latest = doc.object().value(QStringLiteral("dist-tags")).toObject().value(QStringLiteral("latest"));
    if (!latest.isString()) return failed(QStringLiteral("包文档没有 latest 版本"));
    // The version goes onto npm's command line: only a well-formed one is taken.
    const QString version = latest.toString();
    if (!parseVersion(version.toStdString())) return failed(QStringLiteral("latest 版本号无效"));
    return {true, version, QString()};
}

LatestVersionCheck::LatestVersionCheck(QObject* parent) : QObject(parent) {}

LatestVersionCheck::~LatestVersionCheck()
{
    if (net_) {
        for (QNetworkReply* r : net_->findChildren<QNetworkReply*>()) {
            r->disconnect();
            r->abort();
        }
    }
}

void LatestVersionCheck::start(const QUrl& registry, std::chrono::milliseconds timeout, const QNetworkProxy& proxy)
{
    // A look-up still running answers for a registry or an installation that is no longer current.
    if (net_) {
        for (QNetworkReply* r : net_->findChildren<QNetworkReply*>()) r->disconnect();
        net_->deleteLater();
    }
    const quint64 id = ++id_;
    running_ = true;
    // A manager of its own per look-up: dropping it closes its connections (see the speed test).
    auto* net = new QNetworkAccessManager(this);
    net_ = net;
    net->setProxy(proxy);
    QNetworkRequest request(quorvanePackageDocument(registry));
    // npm's abbreviated document: the dist-tags and versions without their readmes.
    request.setRawHeader("Accept", "application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    boundedGet(net, request, timeout, kLatestMaxAnswer, true, this, [this, id, net](BoundedAnswer answer) {
        net->deleteLater();
        if (!answer.failure.isEmpty()) {
            settle(id, failed(answer.failure));
            return;
        }
        // A document of a few MiB takes a while to parse: beside the event loop.
        QPointer<LatestVersionCheck> self(this);
        startBackground([self, id, body = std::move(answer.body)] {
            LatestResult parsed = latestFromDocument(body);
            postToUi([self, id, parsed] {
                if (self) self->settle(id, parsed);
            });
        });
    });
}

void LatestVersionCheck::settle(quint64 id, const LatestResult& result)
{
    if (id != id_) return;
    running_ = false;
    Q_EMIT finished(result);
}

} // namespace qv
