// The window-level services of the UI record, made on first use: npm's registry setting and the
// registry speed test. They outlive any page, so a rebuilt page shows their state all the same.
#include "services/npm_mirrors.h"
#include "services/npm_registry.h"
#include "services/speedtest.h"
#include "ui.h"

namespace qv {
namespace {

struct SpeedTargets {
    QList<QUrl> registries; // empty: the four registries
    std::chrono::milliseconds timeout = kSpeedTimeout;
};
SpeedTargets& speedTargets()
{
    static SpeedTargets targets;
    return targets;
}

} // namespace

void setSpeedTargetsForTest(const QList<QUrl>& registries, std::chrono::milliseconds timeout)
{
    speedTargets() = {registries, timeout};
}

RegistrySpeedTest* UI::speedTester()
{
    if (!speedTest) {
        speedTest = new RegistrySpeedTest(window);
        // One log line per registry, then the choice; written here so that no page is needed.
        QObject::connect(speedTest, &RegistrySpeedTest::finished, window, [this] {
            const auto& results = speedTest->results();
            if (!speedTest->note().isEmpty()) appendLog(QStringLiteral("[设置] ") + speedTest->note());
            for (int i = 0; i < results.size() && i < static_cast<int>(npmMirrors().size()); ++i)
                if (results[i])
                    appendLog(QStringLiteral("[设置] 测速 ") + npmMirrors()[static_cast<std::size_t>(i)].label +
                              QStringLiteral(": ") + speedText(*results[i]));
            const int fastest = fastestResult(results);
            if (fastest < 0) {
                appendLog(QStringLiteral("[设置] 测速完成: 所有镜像源均无法访问"));
                showToast(QStringLiteral("✖ 所有镜像源均无法访问"));
            } else {
                appendLog(QStringLiteral("[设置] 测速完成: 最快的是 ") +
                          npmMirrors()[static_cast<std::size_t>(fastest)].label);
            }
        });
    }
    return speedTest;
}

NpmRegistry* UI::npmRegistry()
{
    if (!registry) registry = new NpmRegistry(window);
    return registry;
}

void UI::startSpeedTest()
{
    if (speedTester()->running()) return;
    const SpeedTargets& t = speedTargets();
    QList<QUrl> registries = t.registries;
    if (registries.isEmpty())
        for (const Mirror& m : npmMirrors())
            registries << QUrl(QString::fromUtf8(m.url.data(), static_cast<qsizetype>(m.url.size())));
    appendLog(QStringLiteral("[设置] 开始测速 %1 个镜像源").arg(registries.size()));
    speedTest->startAsNpmGoes(registries, t.timeout);
}

void UI::showSpeedTest()
{
    appendLog(QStringLiteral("[操作] 打开设置页的镜像源测速"));
    switchPage(Page::Settings);
}

} // namespace qv
