#pragma once
// Times an npm registry the way npm uses it: an HTTPS GET of one small package document, from the
// request until the whole answer has arrived. All registries are measured at once, each on a fresh
// connection; each result is reported as soon as it is known.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkProxy;

namespace qv {

struct SpeedResult {
    bool ok = false;
    qint64 ms = 0;   // time to the whole answer, when ok
    QString failure; // short reason, when not ok: "超时", "HTTP 404", "DNS 解析失败", "响应过大", ...
};

inline constexpr std::chrono::milliseconds kSpeedTimeout{5000};
// A package document is a few kilobytes; an answer past this is given up on as "响应过大".
inline constexpr qint64 kSpeedMaxAnswer = 1024 * 1024;

// The package document fetched from each registry: small, long-lived and the same everywhere;
// or, where given, that package's.
QUrl speedTestDocument(const QUrl& registry, const QString& package = QString());

// Index of the fastest reachable result, or -1 when none was reachable.
int fastestResult(const QList<std::optional<SpeedResult>>& results);

class RegistrySpeedTest : public QObject {
    Q_OBJECT
public:
    explicit RegistrySpeedTest(QObject* parent = nullptr);
    ~RegistrySpeedTest() override;

    // Measures every registry the way npm would reach it: through npm's own proxy or the proxy
    // variables of a new terminal, else directly; never through the system's proxy, which npm
    // ignores. npm's settings are read first, beside the event loop. Does nothing while running.
    void startAsNpmGoes(const QList<QUrl>& registries, std::chrono::milliseconds timeout = kSpeedTimeout);
    // Measures every registry through the given proxy (QNetworkProxy::NoProxy: directly).
    void start(const QList<QUrl>& registries, std::chrono::milliseconds timeout, const QNetworkProxy& proxy);
    bool running() const { return pending_ > 0; }
    // The way the last measurement went, in one line, and where the system's proxy would differ
    // (empty before a measurement as npm goes).
    const QString& note() const { return note_; }
    // The package whose document is fetched from now on; empty: the usual small one.
    void setPackage(const QString& package) { package_ = package; }
    const QList<std::optional<SpeedResult>>& results() const { return results_; }

Q_SIGNALS:
    void started();
    void answered(int index, const qv::SpeedResult& result);
    void finished();

private:
    void measure(int index, const QUrl& registry, std::chrono::milliseconds timeout, const QNetworkProxy& proxy);
    void settle(int index, const SpeedResult& result);

    QList<std::optional<SpeedResult>> results_;
    int pending_ = 0;
    QString note_;
    QString package_;
};

// Tests only: the settings page measures these addresses instead of the four registries, with
// this timeout, as npm goes. An empty list brings the registries back.
void setSpeedTargetsForTest(const QList<QUrl>& registries, std::chrono::milliseconds timeout = kSpeedTimeout);

} // namespace qv
