#include "services/background.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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

#ifdef __MINGW32__
// The mingw-w64 runtime frees a thread's thread_local storage before it runs their destructors.
// Qt keeps one with a destructor for every thread that matches a JIT-compiled regular expression
// (the doctor's threads do), so such a thread ended by freeing and calling through stale memory,
// now and then corrupting the heap. Qt reads this switch once, at the first pattern it compiles.
[[maybe_unused]] const bool regexpJitOff = qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif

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
    // A QThread, not a std::thread: under the mingw-w64 thread library a std::thread started
    // beside others now and then ended without running its function at all (seen under Wine on a
    // loaded machine), so its result never came and the page waited for ever. Qt starts its
    // threads with the C runtime directly.
    QThread* t = QThread::create([work = std::move(work)] {
        work();
        // Queued after the work's own steps, so the count drops once they have all run.
        postToUi([] { --pending; });
    });
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

} // namespace qv
