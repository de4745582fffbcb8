// How long the registry speed test keeps the event loop from turning:
//   QT_QPA_PLATFORM=offscreen bench_speedtest [rounds]
// Four local servers answer after 100 to 400 ms; the settings page is built and shown, the test
// started from it, and a 1 ms ticker records the longest time the loop could not turn until the
// last row is drawn. Prints the figures of each round and their maximum.
#include "fake_registry.h"
#include "speedtest.h"
#include "theme.h"
#include "ui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qv;
using qv::test::FakeRegistry;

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
    ui->switchPage(6);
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
    return 0;
}
