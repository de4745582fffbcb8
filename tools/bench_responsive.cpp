// How long each action that waits for child processes keeps the event loop from turning:
//   QT_QPA_PLATFORM=offscreen bench_responsive [seconds per program]
// Every fake program takes one second (or the given number) before it answers. A 1 ms ticker on
// the UI thread records the longest time the loop could not turn, from the click until the action
// has shown its result. Prints one line per action; the goal is under 50 ms for every one. The
// look-up of Quorvane's newest release is timed the same way against a local registry that takes
// as long and answers with a document of a few MiB.
#include "fake_registry.h"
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

namespace {

// The longest block of the event loop from `start` until `done`, and the time it took.
template <class Start, class Done>
std::pair<qint64, qint64> measure(Start start, Done done)
{
    QElapsedTimer total, since;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { longest = std::max(longest, since.restart()); });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || total.elapsed() > 60000) loop.quit();
    });
    total.start();
    since.start();
    ticker.start();
    start();
    longest = std::max(longest, since.restart()); // the click itself
    poll.start(5);
    loop.exec();
    ticker.stop();
    return {longest, total.elapsed()};
}

// A package document like npm's abbreviated one for a package with many releases.
QByteArray bigDocument()
{
    QByteArray versions;
    for (int i = 0; i < 6000; ++i) {
        if (i) versions += ',';
        const QByteArray v = "1." + QByteArray::number(i / 100) + '.' + QByteArray::number(i % 100);
        versions += '"' + v + R"(":{"name":"quorvane","version":")" + v +
                    R"(","dependencies":{"a":"^1.0.0","b":"^2.0.0"},"dist":{"integrity":"sha512-)" + QByteArray(88, 'x') +
                    R"(","shasum":")" + QByteArray(40, '0') + R"(","tarball":"https://registry.example/quorvane/-/quorvane-)" +
                    v + R"(.tgz"},"engines":{"node":">=18"}})";
    }
    return R"({"name":"quorvane","dist-tags":{"latest":"9.9.9"},"versions":{)" + versions + "}}";
}

} // namespace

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

        const auto [longest, took] = measure([&] { a.start(shell); }, [&] { return a.done(shell); });
        const bool ok = a.done(shell);
        std::printf("%-28s %11lld ms %9lld ms%s\n", a.name, static_cast<long long>(longest),
                    static_cast<long long>(took), ok ? "" : "   (did not finish)");
        worst = std::max(worst, longest);
    }
    {
        Sandbox box;
        FakeRegistry server(FakeRegistry::Mode::Answer, fakeDelay() * 1000);
        const QByteArray doc = bigDocument();
        server.setBody(doc);
        setLatestRegistryForTest(server.url(), std::chrono::seconds(30));
        EnvStatus env;
        env.QuorvaneInstalled = true;
        env.QuorvaneVersion = "1.2.3";
        Shell shell(DefaultConfig(), env);
        shell.ui->envReady = true;
        QApplication::processEvents();
        const auto answered = [&] { return shell.ui->logLines.last().startsWith(QStringLiteral("[更新]")); };
        const auto [longest, took] = measure([&] { shell.ui->lookUpLatest(); }, answered);
        const QString name = QStringLiteral("newest release (%1 MiB)").arg(static_cast<double>(doc.size()) / (1024 * 1024), 0, 'f', 1);
        std::printf("%-28s %11lld ms %9lld ms%s\n", qPrintable(name), static_cast<long long>(longest),
                    static_cast<long long>(took), shell.ui->offeredUpdate() == QStringLiteral("9.9.9") ? "" : "   (no offer)");
        worst = std::max(worst, longest);
    }
    std::printf("%-28s %11lld ms   (goal: under 50 ms)\n", "worst", static_cast<long long>(worst));
    return 0;
}
