#include "shell/startup_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QString>
#include <QTimer>
#include <QWidget>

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
    // The program keeps running; whoever watches it ends it.
    void waitForHome()
    {
        auto* poll = new QTimer(this);
        QObject::connect(poll, &QTimer::timeout, this, [this, poll] {
            if (!homeReady_ || !homeReady_()) return;
            poll->stop();
            std::printf("home ready\n");
            std::fflush(stdout);
        });
        poll->start(50);
    }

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
}

void tracePhase(const QString& name)
{
    if (tracing()) tracePhase(name.toUtf8().constData());
}

} // namespace qv
