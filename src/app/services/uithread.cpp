/*
 * Runs steps on the UI thread by queuing them to one relay object that is never deleted, and
 * counts unfinished background work in a plain integer without locking.
 */
#include "services/uithread.h"

#include <QCoreApplication>
#include <QMetaObject>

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

int pending = 0;

} // namespace

void beginWork() { ++pending; }
void endWork() { --pending; }
int pendingWork() { return pending; }

void postToUi(std::function<void()> step)
{
    if (!QCoreApplication::instance()) return; // shutting down: nobody left to run it
    QMetaObject::invokeMethod(relay(), std::move(step), Qt::QueuedConnection);
}

} // namespace qv
