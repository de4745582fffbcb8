// After each detection that finds Quorvane, its newest release is looked up on the registry npm
// uses; a newer one is offered on the home page and the dashboard (pages/update_offer.cpp).
#include "services/background.h"
#include "services/latest_version.h"
#include "services/npm_registry.h"
#include "services/npm_route.h"
#include "ui.h"

#include "core/checks/doctor.h"
#include "core/checks/semver.h"
#include "core/common/urls.h"
#include "core/process/process.h"

#include <QNetworkProxy>

namespace qv {

QString UI::offeredUpdate() const
{
    if (!envStatus.QuorvaneInstalled || quorvaneLatest.isEmpty()) return {};
    return isNewerVersion(quorvaneLatest.toStdString(), envStatus.QuorvaneVersion) ? quorvaneLatest : QString();
}

void UI::lookUpLatest()
{
    const std::optional<QUrl> testRegistry = latestRegistryForTest();
    if (!envStatus.QuorvaneInstalled) {
        quorvaneLatest.clear();
        // Before a first install, only the way npm goes is worth knowing: for a failure's reason.
        if (!testRegistry && envStatus.NpmInstalled)
            runInBackground(window, [] { return findNpmWay(); }, [this](const NpmWay& way) {
                QUrl address = way.read ? registryAddressIn(qs(way.settings.registry)) : QUrl();
                npmProxy = address.isEmpty() ? std::string() : way.routeTo(address).proxy;
            });
        return;
    }
    if (testRegistry && testRegistry->isEmpty()) return;

    if (!latestCheck) {
        latestCheck = new LatestVersionCheck(window);
        QObject::connect(latestCheck, &LatestVersionCheck::finished, window, [this](const LatestResult& r) {
            const QString before = offeredUpdate();
            const QString installed = QStringLiteral("v") + qs(envStatus.QuorvaneVersion);
            if (!r.ok) {
                // Nothing on the pages: the look-up is a convenience, its failure only a log line.
                quorvaneLatest.clear();
                appendLog(QStringLiteral("[更新] 检查新版本失败: ") + r.failure);
            } else {
                quorvaneLatest = r.version;
                const QString latest = QStringLiteral("v") + r.version;
                if (!parseVersion(envStatus.QuorvaneVersion))
                    appendLog(QStringLiteral("[更新] 最新版本 %1，已安装的版本 %2 无法比较").arg(latest, installed));
                else if (offeredUpdate().isEmpty())
                    appendLog(QStringLiteral("[更新] 已是最新版本: 已安装 %1，最新 %2").arg(installed, latest));
                else
                    appendLog(QStringLiteral("[更新] 有新版本 %1 (已安装 %2)").arg(latest, installed));
            }
            if (offeredUpdate() != before) {
                rebuild(Page::Home);
                // A turn of its own: two page builds in one would hold the event loop twice as long.
                postToWindow(window, [this] { rebuild(Page::Dashboard); });
            }
        });
    }
    if (testRegistry) {
        latestCheck->start(*testRegistry, latestTimeout(), QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        // npm may have been installed, or pointed at another registry or proxy, since start-up: ask
        // npm itself now, which needs no PowerShell 7 (the settings page asks through it). The
        // look-up goes the way npm would, never through the system's proxy, which npm ignores.
        runInBackground(
            window, [] { return findNpmWay(); },
            [this](const NpmWay& way) {
                QUrl address = way.read ? registryAddressIn(qs(way.settings.registry)) : QUrl();
                if (address.isEmpty() && registry) address = registry->address();
                if (address.isEmpty())
                    address = QUrl(QString::fromUtf8(urls::npmOfficial.data(), static_cast<qsizetype>(urls::npmOfficial.size())));
                const NpmRoute route = way.routeTo(address);
                npmProxy = route.proxy;
                latestCheck->start(address, latestTimeout(), qtProxyFor(route));
            });
    }
}

} // namespace qv
