#include "services/background.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

namespace qv {
namespace {

QObject* relay()
{
    static QObject* const object = [] {
        auto* o = new QObject;
        o->moveToThread(QCoreApplication::instance()->thread());
        return o;
    }();
    return object;
}

int pending = 0; // UI thread only

} // namespace

int pendingWork() { return pending; }

void postToUi(std::function<void()> step)
{
    if (!QCoreApplication::instance()) return; // shutting down: nobody left to run it
    QMetaObject::invokeMethod(relay(), std::move(step), Qt::QueuedConnection);
}

void startBackground(std::function<void()> work)
{
    ++pending;
    std::thread([work = std::move(work)] {
        work();
        // Queued after the work's own steps, so the count drops once they have all run.
        postToUi([] { --pending; });
    }).detach();
}

} // namespace qv
