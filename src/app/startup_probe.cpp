/*
 * With QV_STARTUP_PROBE set, waits for the window's first paint, prints the time and resident
 * memory, and quits the program.
 */
#include "startup_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace qv {
namespace {

// A line such as "VmRSS: 51234 kB" gives 51234. The result is -1 where the file or that line does
// not exist.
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
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && !fired_) {
            // Set at once, so that another paint before the queued report runs cannot queue a
            // second one.
            fired_ = true;
            // Report after the paint has finished.
            QTimer::singleShot(0, this, [] {
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
                std::printf("shown %lld rss %ld\n", static_cast<long long>(us), residentKb());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        // The event is passed on, so the window still paints normally.
        return false;
    }

private:
    bool fired_ = false;
};

} // namespace

void installStartupProbe(QWidget* window)
{
    if (qEnvironmentVariableIsEmpty("QV_STARTUP_PROBE")) return;
    // The window is the probe's parent and deletes it.
    window->installEventFilter(new Probe(window));
}

} // namespace qv
