#include "shell/startup_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qv {
namespace {

long long unixMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool tracing()
{
    static const bool on = !qEnvironmentVariableIsEmpty("QV_STARTUP_TRACE");
    return on;
}

// The phases ended on the UI thread since the probe's last tick: what the longest turn did.
QString& phasesSinceTick()
{
    static QString names;
    return names;
}

long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

class Probe : public QObject {
public:
    Probe(QWidget* window, bool untilDetected, std::function<bool()> homeReady)
        : QObject(window), untilDetected_(untilDetected), homeReady_(std::move(homeReady))
    {
    }

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && !fired_) {
            fired_ = true;
            // Report after the paint has finished.
            QTimer::singleShot(0, this, [this] {
                tracePhase("first paint");
                std::printf("shown %lld rss %ld\n", unixMicros(), residentKb());
                std::fflush(stdout);
                if (untilDetected_) waitForHome();
                else QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    // The program keeps running; whoever watches it ends it. Meanwhile a timer due every
    // millisecond measures the turns of the event loop: the work after the first paint (the
    // detection's start, the pages built later) must leave the window answering. The probe
    // sees the first paint before the program's step after it does, so that step is measured.
    void waitForHome()
    {
        sincePaint_.start();
        sinceTick_.start();
        auto* ticker = new QTimer(this);
        ticker->setTimerType(Qt::PreciseTimer);
        QObject::connect(ticker, &QTimer::timeout, this, [this] {
            const qint64 turn = sinceTick_.restart();
            if (turn > longestTurn_) {
                longestTurn_ = turn;
                longestDid_ = phasesSinceTick();
            }
            phasesSinceTick().clear();
        });
        ticker->start(1);
        auto* poll = new QTimer(this);
        QObject::connect(poll, &QTimer::timeout, this, [this, poll, ticker] {
            if (!homeReady_ || !homeReady_() || sincePaint_.elapsed() < 3000) return;
            poll->stop();
            ticker->stop();
            const QString did = longestDid_.isEmpty() ? QString() : QStringLiteral(" (") + longestDid_ + QLatin1Char(')');
            std::printf("turn %lld%s\nhome ready\n", static_cast<long long>(longestTurn_), did.toUtf8().constData());
            std::fflush(stdout);
        });
        poll->start(50);
    }

    QElapsedTimer sincePaint_, sinceTick_;
    qint64 longestTurn_ = 0;
    QString longestDid_;

    bool untilDetected_;
    std::function<bool()> homeReady_;
    bool fired_ = false;
};

} // namespace

void installStartupProbe(QWidget* window, std::function<bool()> homeReady)
{
    if (qEnvironmentVariableIsEmpty("QV_STARTUP_PROBE")) return;
    const bool untilDetected = qEnvironmentVariable("QV_STARTUP_PROBE") == QLatin1String("detection");
    window->installEventFilter(new Probe(window, untilDetected, std::move(homeReady)));
}

void tracePhase(const char* name)
{
    if (!tracing()) return;
    std::printf("phase %lld %s\n", unixMicros(), name);
    std::fflush(stdout);
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        phasesSinceTick() += (phasesSinceTick().isEmpty() ? QString() : QStringLiteral(", ")) + QString::fromUtf8(name);
}

void tracePhase(const QString& name)
{
    if (tracing()) tracePhase(name.toUtf8().constData());
}

} // namespace qv
