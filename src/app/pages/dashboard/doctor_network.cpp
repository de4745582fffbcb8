// The doctor's network rows, both the way npm goes (its own proxy settings, then a new terminal's
// proxy variables; never the system's proxy, which npm ignores), from one npm query:
// - npm 源: npm's registry answers in time, timed like the settings page's speed test;
// - 网络代理: npm's proxy answers, or, where npm goes directly and fails, whether the system's
//   proxy would have reached the registry; judged in core (judgeNetworkProxy).
#include "pages/dashboard/doctor_rows.h"

#include "services/net_reason.h"
#include "services/npm_route.h"
#include "services/speedtest.h"
#include "ui.h"

#include "core/checks/doctor.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace qv {
namespace {

struct NetworkFindings {
    NpmNetworkFinding npm;
    QUrl registry; // valid when npm named one that can be asked
    std::optional<RegistryFinding> registryProblem;
    QString systemProxy;
};

RegistryFinding failed(const QString& url, const QString& summary, CheckState s = CheckState::Fail)
{
    RegistryFinding f;
    f.state = s;
    f.url = url;
    f.summary = summary;
    return f;
}

// Worker thread.
NetworkFindings findNetwork()
{
    NetworkFindings n;
    n.npm = readNpmNetwork(currentSearchPaths());
    if (n.npm.npm.empty()) {
        n.registryProblem = failed({}, QStringLiteral("没有找到 npm，无法读取它使用的源；npm 随 Node.js 一起安装。"));
        return n;
    }
    if (n.npm.timedOut) {
        n.registryProblem = failed({},
                                   QStringLiteral("无法确定 npm 使用的源：") +
                                       qs(ranOutOfTime("npm config get registry", kNpmLimit)),
                                   CheckState::Warn);
        return n;
    }
    const QString url = qs(n.npm.settings.registry).trimmed();
    if (!n.npm.problem.empty() || url.isEmpty()) {
        n.registryProblem = failed({}, QStringLiteral("npm config get registry 没有给出源（%1），npm 可能无法安装 Quorvane。")
                                           .arg(n.npm.problem.empty() ? QStringLiteral("输出为空") : qs(n.npm.problem)));
        return n;
    }
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != QLatin1String("https") && parsed.scheme() != QLatin1String("http"))) {
        n.registryProblem = failed(url, QStringLiteral("npm 设置的源“%1”不是有效的网址，npm 无法安装 Quorvane。").arg(url));
        n.registryProblem->pointToSpeedTest = true;
        return n;
    }
    n.registry = parsed;
    n.systemProxy = systemProxyFor(parsed);
    return n;
}

RegistryFinding timedFinding(const QString& url, const NpmRoute& route, const SpeedResult& r)
{
    const QString via = route.direct() ? QString()
                                       : QStringLiteral("（经 npm 的代理 %1）").arg(qs(maskProxyCredentials(route.proxy)));
    if (r.ok) {
        RegistryFinding f;
        f.state = CheckState::Pass;
        f.url = url;
        // One pass: a "%2" in the address stays as it is.
        f.summary = QStringLiteral("npm 源 %1 可以访问%2，取回一个包的信息用时 %3 ms。").arg(url, via, QString::number(r.ms));
        return f;
    }
    // Behind a proxy that does not answer, every registry fails alike: the proxy row says why. A
    // refusal through a proxy is the proxy's (one that cannot reach the registry answers 502).
    if (!route.direct() && (r.failure == QStringLiteral("代理连接失败") || r.failure == QStringLiteral("连接被拒绝")))
        return failed(url, QStringLiteral("npm 源 %1 无法访问%2（%3）：见“网络代理”一项。").arg(url, via, r.failure));
    RegistryFinding f = failed(url, QStringLiteral("npm 源 %1 无法访问%2（%3），npm 无法安装或更新 Quorvane；"
                                                   "请到“设置”页用“测速”选一个能访问的镜像源。")
                                        .arg(url, via, r.failure));
    f.pointToSpeedTest = true;
    return f;
}

void timeRegistry(UI& ui, std::uint64_t run, const QString& url, const NpmRoute& route,
                  const QString& package = QString())
{
    DoctorState& st = doctorState(ui);
    auto* tester = new RegistrySpeedTest(ui.window);
    tester->setPackage(package);
    st.timer = tester;
    UI* target = &ui;
    QObject::connect(tester, &RegistrySpeedTest::answered, tester,
                     [target, run, url, route, package](int, const SpeedResult& r) {
                         // A registry holding only some packages (a company's own, say) answers 404 for
                         // the usual probe although npm reaches it: what matters is whether it serves Quorvane.
                         if (!r.ok && r.failure == QLatin1String("HTTP 404") && package.isEmpty()) {
                             timeRegistry(*target, run, url, route, QStringLiteral("quorvane"));
                             return;
                         }
                         takeRegistryFinding(*target, run, timedFinding(url, route, r));
                     });
    QObject::connect(tester, &RegistrySpeedTest::finished, tester, [tester] { tester->deleteLater(); });
    tester->start({QUrl(url)}, kSpeedTimeout, qtProxyFor(route));
}

// ---------------------------------------------------------------- 网络代理

// Whether a connection to the proxy opens within the speed test's time.
void tryProxy(QObject* context, const std::string& proxy, std::function<void(bool, QString)> done)
{
    const ProxyAddress a = parseProxyAddress(proxy);
    auto* socket = new QTcpSocket(context);
    auto* timer = new QTimer(socket);
    auto finish = std::make_shared<std::function<void(bool, QString)>>(std::move(done));
    auto end = [socket, finish](bool ok, const QString& why) {
        if (!*finish) return;
        auto f = std::move(*finish);
        *finish = nullptr;
        socket->abort();
        socket->deleteLater();
        f(ok, why);
    };
    QObject::connect(socket, &QTcpSocket::connected, socket, [end] { end(true, {}); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, end](QAbstractSocket::SocketError e) {
        end(false, e == QAbstractSocket::ConnectionRefusedError ? QStringLiteral("连接被拒绝")
                   : e == QAbstractSocket::HostNotFoundError    ? QStringLiteral("DNS 解析失败")
                                                                : socket->errorString());
    });
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [end] { end(false, QStringLiteral("超时")); });
    timer->start(kSpeedTimeout);
    socket->connectToHost(QString::fromStdString(a.host), static_cast<quint16>(a.port));
}

// Whether the registry answers through `proxy` (NoProxy: directly). An error status from the
// registry is an answer; one from a proxy that could not reach it (5xx) is not.
void tryRegistry(QObject* context, const QUrl& registry, const QNetworkProxy& proxy,
                 std::function<void(bool, QString)> done)
{
    auto* net = new QNetworkAccessManager(context);
    net->setProxy(proxy);
    QNetworkRequest request(speedTestDocument(registry));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    boundedGet(net, request, kSpeedTimeout, kSpeedMaxAnswer, false, context,
               [net, done = std::move(done)](BoundedAnswer a) {
                   net->deleteLater();
                   const bool answered = a.failure.isEmpty() || a.failure.startsWith(QLatin1String("HTTP 4"));
                   done(answered, a.failure);
               });
}

void judge(UI* ui, std::uint64_t run, const NetworkFindings& n, const ProxyProbes& p)
{
    takeCheckResult(*ui, run, judgeNetworkProxy(n.npm, p));
}

void probeProxyRow(UI& ui, std::uint64_t run, const NetworkFindings& n)
{
    UI* target = &ui;
    if (!n.npm.problem.empty()) {
        judge(target, run, n, {});
        return;
    }
    auto probes = std::make_shared<ProxyProbes>();
    // One owner for this run's connections: a new run or the record's end drops them unanswered.
    DoctorState& st = doctorState(ui);
    delete st.probes.data();
    QObject* context = new QObject(ui.window);
    st.probes = context;
    if (!n.npm.route.direct()) {
        if (!parseProxyAddress(n.npm.route.proxy).valid) {
            judge(target, run, n, *probes);
            return;
        }
        tryProxy(context, n.npm.route.proxy, [target, run, n, probes](bool ok, QString why) {
            probes->proxyAnswered = ok;
            probes->proxyFailure = ss(why);
            judge(target, run, n, *probes);
        });
        return;
    }
    if (!n.registry.isValid()) {
        probes->directFailure = "源地址无效";
        judge(target, run, n, *probes);
        return;
    }
    probes->systemProxy = ss(n.systemProxy);
    tryRegistry(context, n.registry, QNetworkProxy(QNetworkProxy::NoProxy),
                [target, context, run, n, probes](bool ok, QString why) {
                    probes->directAnswered = ok;
                    probes->directFailure = ss(why);
                    if (ok || n.systemProxy.isEmpty()) {
                        judge(target, run, n, *probes);
                        return;
                    }
                    NpmRoute system;
                    system.proxy = ss(n.systemProxy);
                    tryRegistry(context, n.registry, qtProxyFor(system),
                                [target, run, n, probes](bool viaSystem, QString whyNot) {
                                    probes->systemAnswered = viaSystem;
                                    probes->systemFailure = ss(whyNot);
                                    judge(target, run, n, *probes);
                                });
                });
}

} // namespace

std::function<void()> networkRowsJob(UI* ui, std::uint64_t run)
{
    NetworkFindings n = findNetwork();
    return [ui, run, n] {
        if (doctorState(*ui).run != run) return;
        ui->npmProxy = n.npm.route.proxy;
        if (n.registryProblem) takeRegistryFinding(*ui, run, *n.registryProblem);
        else timeRegistry(*ui, run, n.registry.toString(), n.npm.route);
        probeProxyRow(*ui, run, n);
    };
}

} // namespace qv
