#pragma once
// The newest published version of Quorvane: the "latest" dist-tag of the npm package, read from
// npm's abbreviated package document on the registry npm uses. One look-up at a time; a new one
// replaces one still running.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkProxy;

namespace qv {

struct LatestResult {
    bool ok = false;
    QString version; // when ok: a version parseVersion accepts
    QString failure; // when not ok: the speed test's reasons, or what is wrong with the document
};

inline constexpr std::chrono::milliseconds kLatestTimeout{10000};
// The abbreviated document lists every published version; past this it is given up on.
inline constexpr qint64 kLatestMaxAnswer = 4 * 1024 * 1024;

// The package document's address on `registry`.
QUrl quorvanePackageDocument(const QUrl& registry);
// The "latest" dist-tag of a package document.
LatestResult latestFromDocument(const QByteArray& json);

class LatestVersionCheck : public QObject {
    Q_OBJECT
public:
    explicit LatestVersionCheck(QObject* parent = nullptr);
    ~LatestVersionCheck() override;

    // Asks `registry` through `proxy` (QNetworkProxy::NoProxy: directly).
    void start(const QUrl& registry, std::chrono::milliseconds timeout, const QNetworkProxy& proxy);
    bool running() const { return running_; }

Q_SIGNALS:
    void finished(const qv::LatestResult& result);

private:
    void settle(quint64 id, const LatestResult& result);

    QPointer<QNetworkAccessManager> net_;
    quint64 id_ = 0; // of the look-up whose answer counts
    bool running_ = false;
};

// Tests only: look-ups go to this address with this timeout and without a proxy. nullopt brings
// back the registry npm uses; an empty address turns look-ups off.
void setLatestRegistryForTest(std::optional<QUrl> registry, std::chrono::milliseconds timeout = kLatestTimeout);
// nullopt: the real registry; else the test address (empty: no look-ups).
std::optional<QUrl> latestRegistryForTest();
std::chrono::milliseconds latestTimeout();

} // namespace qv
