// How long each action that waits for child processes keeps the event loop from turning:
//   QT_QPA_PLATFORM=offscreen bench_responsive [seconds per program]
// Every fake program takes one second (or the given number) before it answers. A 1 ms ticker on
// the UI thread records the longest time the loop could not turn, from the click until the action
// has shown its result. Prints one line per action; the goal is under 50 ms for every one.
#include "slow_actions.h"

#include "theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace qv;
using namespace qv::test;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    applyTheme(app, QuorvaneTheme{ThemeVariant::Light});
    fakeDelay() = argc > 1 ? std::max(0, std::atoi(argv[1])) : 1;

    std::printf("%-28s %14s %12s   (each program takes %d s)\n", "action", "longest block", "total", fakeDelay());
    qint64 worst = 0;
    for (const SlowAction& a : slowActions()) {
        Sandbox box;
        Hold hold(box); // never closed: the programs only take their time
        a.fakes(box, hold);
        Shell shell(DefaultConfig(), a.env);
        QApplication::processEvents();

        QElapsedTimer total, since;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { longest = std::max(longest, since.restart()); });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (a.done(shell) || total.elapsed() > 60000) loop.quit();
        });
        total.start();
        since.start();
        ticker.start();
        a.start(shell);
        longest = std::max(longest, since.restart()); // the click itself
        poll.start(5);
        loop.exec();
        ticker.stop();
        const bool ok = a.done(shell);
        std::printf("%-28s %11lld ms %9lld ms%s\n", a.name, static_cast<long long>(longest),
                    static_cast<long long>(total.elapsed()), ok ? "" : "   (did not finish)");
        worst = std::max(worst, longest);
    }
    std::printf("%-28s %11lld ms   (goal: under 50 ms)\n", "worst", static_cast<long long>(worst));
    return 0;
}
