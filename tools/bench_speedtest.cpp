// How long the registry speed test keeps the event loop from turning, and how much memory an
// answer that never ends costs:
//   QT_QPA_PLATFORM=offscreen bench_speedtest [rounds]
// Four local servers answer after 100 to 400 ms; the settings page is built and shown, the test
// started from it, and a 1 ms ticker records the longest time the loop could not turn until the
// last row is drawn. Prints the figures of each round and their maximum. Then one of the four
// streams without end for a whole test: prints what it sent and the program's resident memory
// before, at its highest during, and after.
#include "fake_registry.h"
#include "services/speedtest.h"
#include "theme/theme.h"
#include "ui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

#if defined(Q_OS_WIN)
#include <windows.h>
#include <psapi.h>
#elif defined(Q_OS_LINUX)
#include <QFile>
#endif

using namespace qv;
using qv::test::FakeRegistry;

namespace {

// Resident memory of this process in KiB, or -1 where it is not read.
qint64 residentKiB()
{
#if defined(Q_OS_WIN)
    PROCESS_MEMORY_COUNTERS pmc{};
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
        return static_cast<qint64>(pmc.WorkingSetSize / 1024);
    return -1;
#elif defined(Q_OS_LINUX)
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
#else
    return -1;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    applyTheme(app, QuorvaneTheme{ThemeVariant::Light});
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::vector<std::unique_ptr<FakeRegistry>> servers;
    QList<QUrl> urls;
    for (int d : {100, 200, 300, 400}) {
        servers.push_back(std::make_unique<FakeRegistry>(FakeRegistry::Mode::Answer, d));
        urls << servers.back()->url();
    }
    setSpeedTargetsForTest(urls, kSpeedTimeout);

    QWidget window;
    auto ui = buildMainWindow(&app, &window, DefaultConfig(), EnvStatus{});
    window.show();
    ui->switchPage(Page::Settings);
    QApplication::processEvents();

    qint64 worst = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer total, since;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
            longest = std::max(longest, since.restart());
        });
        QEventLoop loop;
        QObject::connect(ui->speedTester(), &RegistrySpeedTest::finished, &loop, &QEventLoop::quit);
        total.start();
        since.start();
        ticker.start();
        ui->startSpeedTest();
        loop.exec();
        ticker.stop();
        std::printf("round %d: all answered after %lld ms, event loop blocked at most %lld ms\n", r + 1,
                    static_cast<long long>(total.elapsed()), static_cast<long long>(longest));
        worst = std::max(worst, longest);
    }
    std::printf("longest block over %d rounds: %lld ms (goal: under 50 ms)\n", rounds, static_cast<long long>(worst));

    // The second registry sends without end.
    FakeRegistry endless(FakeRegistry::Mode::Endless);
    urls[1] = endless.url();
    setSpeedTargetsForTest(urls, kSpeedTimeout);
    const qint64 before = residentKiB();
    qint64 highest = before;
    QTimer sampler;
    sampler.setInterval(20);
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] { highest = std::max(highest, residentKiB()); });
    QEventLoop loop;
    QObject::connect(ui->speedTester(), &RegistrySpeedTest::finished, &loop, &QEventLoop::quit);
    QElapsedTimer total;
    total.start();
    sampler.start();
    ui->startSpeedTest();
    loop.exec();
    sampler.stop();
    const qint64 ms = total.elapsed();
    QTimer::singleShot(500, &loop, &QEventLoop::quit); // let the dropped replies go
    loop.exec();
    const qint64 after = residentKiB();
    const auto& results = ui->speedTester()->results();
    const QString outcome =
        results.value(1) && !results.value(1)->ok ? results.value(1)->failure : QStringLiteral("ok");
    std::printf("endless answer: %s after %lld ms, server sent %.1f MiB\n", qPrintable(outcome),
                static_cast<long long>(ms), static_cast<double>(endless.bytesSent()) / (1024.0 * 1024.0));
    if (before < 0) {
        std::printf("resident memory: not read on this system\n");
    } else {
        std::printf("resident memory: %.1f MiB before, %.1f MiB at most during (+%.1f MiB), %.1f MiB after\n",
                    static_cast<double>(before) / 1024.0, static_cast<double>(highest) / 1024.0,
                    static_cast<double>(highest - before) / 1024.0, static_cast<double>(after) / 1024.0);
    }
    return 0;
}
