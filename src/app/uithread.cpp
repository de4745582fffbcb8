#include "uithread.h"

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

} // namespace

void postToUi(std::function<void()> step)
{
    if (!QCoreApplication::instance()) return; // shutting down: nobody left to run it
    QMetaObject::invokeMethod(relay(), std::move(step), Qt::QueuedConnection);
}

} // namespace qv
