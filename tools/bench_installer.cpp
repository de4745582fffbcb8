// How fast the home page shows a chatty installer, against the widget's own floor:
//   QT_QPA_PLATFORM=offscreen bench_installer [lines] [rounds]
// A fake `powershell` prints the lines (about 100 bytes each, every fifth on standard error).
// The run is timed from the start until the last line is shown and the UI is idle; a 1 ms
// ticker records the longest time the event loop could not turn. The floor is the same lines
// appended one by one into the same view with no process at all.
#include "pages/home/home_log_view.h"
#include "theme/theme.h"
#include "ui.h"

#include "core/system/fsutil.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace qv;

namespace {

QString lineText(int i)
{
    return QStringLiteral("%1 正在安装组件 quorvane-runtime-%2: ........................................ done")
        .arg(i, 6, 10, QLatin1Char('0'))
        .arg(i % 97);
}

void writeFake(const QString& dir, const QString& name, const QString& body)
{
    QFile f(QDir(dir).filePath(name));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void clearView(UI& ui)
{
    ui.homeLogLines.clear();
    static_cast<HomeLogView*>(ui.homeLogWidget)->shownLines = -1;
    ui.rebuildHomeLog();
    QApplication::processEvents();
}

// Runs the event loop until `done` holds; `tick` sees the time since the previous tick of a
// 1 ms timer, that is how long the loop could not turn.
template <class Done, class Tick>
void spinUntil(Done done, Tick tick)
{
    QEventLoop loop;
    QElapsedTimer since;
    since.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        tick(since.restart());
        if (done()) loop.quit();
    });
    ticker.start();
    loop.exec();
}

bool idle(UI& ui) { return !ui.homeInstalling && ui.logScrollTimer && !ui.logScrollTimer->isActive(); }

// CPU time of the calling thread: a block the thread did not spend on the CPU was the machine's.
qint64 threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Result {
    qint64 totalMs = 0;
    qint64 startMs = 0;        // startHomeInstall itself (clears the previous output)
    qint64 streamGapMs = 0;    // longest block while output was arriving
    qint64 endGapMs = 0;       // longest block from the end report on (detection runs there)
};

Result timeRun(UI& ui, int lines)
{
    const qsizetype want = 2 + lines + 1; // two start lines, the output, the end line
    Result r;
    QElapsedTimer clock;
    clock.start();
    ui.startHomeInstall();
    r.startMs = clock.elapsed();
    qint64 lastCpu = threadCpuMs(), cpuSinceLastTick = 0;
    spinUntil([&] { return ui.homeLogLines.size() >= want && idle(ui); },
              [&](qint64 gap) {
                  const qint64 cpu = threadCpuMs();
                  cpuSinceLastTick = cpu - lastCpu;
                  lastCpu = cpu;
                  qint64& slot = ui.homeInstalling ? r.streamGapMs : r.endGapMs;
                  if (gap > slot && qEnvironmentVariableIsSet("QV_BENCH_TRACE"))
                      std::fprintf(stderr, "block %lld ms (UI thread on the CPU %lld ms) at %lld ms, %lld lines shown\n",
                                   static_cast<long long>(gap), static_cast<long long>(cpuSinceLastTick),
                                   static_cast<long long>(clock.elapsed()), static_cast<long long>(ui.homeLogLines.size()));
                  slot = std::max(slot, gap);
              });
    r.totalMs = clock.elapsed();
    if (ui.homeLogLines.size() != want)
        std::fprintf(stderr, "unexpected line count %lld\n", static_cast<long long>(ui.homeLogLines.size()));
    return r;
}

// The floor: the lines appended one by one into the view, no process, no threads.
qint64 timeFloor(UI& ui, const QStringList& lines)
{
    clearView(ui);
    QElapsedTimer clock;
    clock.start();
    for (const QString& l : lines) ui.appendHomeLog(l);
    spinUntil([&] { return idle(ui); }, [](qint64) {});
    return clock.elapsed();
}

// All lines in one extension of the view: what the widget needs at the very least.
qint64 timeOneShot(UI& ui, const QStringList& lines)
{
    clearView(ui);
    QElapsedTimer clock;
    clock.start();
    ui.homeLogLines += lines;
    ui.rebuildHomeLog();
    spinUntil([&] { return idle(ui); }, [](qint64) {});
    return clock.elapsed();
}

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QTemporaryDir dir;
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    setEnv("USERPROFILE", ss(dir.path()));
    setEnv("HOME", ss(dir.path()));
    setEnv("PATH", ss(bin) + ":/usr/bin:/bin");
    for (const char* name : {"node", "npm", "pwsh", "cmd", "quorvane"})
        writeFake(bin, QLatin1String(name), QStringLiteral("exit 127"));
    // The same text as lineText(); the detection's PowerShell fallbacks fail at once.
    writeFake(bin, QStringLiteral("powershell"),
              QStringLiteral("case \"$2\" in -ExecutionPolicy) ;; *) exit 1 ;; esac\n"
                             "exec awk -v n=%1 'BEGIN { for (i = 1; i <= n; i++) {"
                             " s = sprintf(\"%06d 正在安装组件 quorvane-runtime-%d: "
                             "........................................ done\", i, i % 97);"
                             " if (i % 5 == 0) print s > \"/dev/stderr\"; else print s } }'")
                  .arg(lines));

    QStringList text;
    text.reserve(lines);
    for (int i = 1; i <= lines; ++i) text << (i % 5 == 0 ? QStringLiteral("[stderr] ") : QString()) + lineText(i);

    applyTheme(app, QuorvaneTheme{ThemeVariant::Light});
    QWidget window;
    std::unique_ptr<UI> record = buildMainWindow(&app, &window, DefaultConfig(), EnvStatus{});
    UI& ui = *record;
    window.show();
    ui.envReady = true;
    ui.rebuild(Page::Home);
    QApplication::processEvents();

    std::vector<qint64> runs, floors, oneShots, streamGaps;
    for (int r = 0; r < rounds; ++r) {
        window.showNormal(); // a successful run minimises it
        QApplication::processEvents();
        const bool runOnly = qEnvironmentVariableIsSet("QV_BENCH_RUN_ONLY"); // for profiling the run
        floors.push_back(runOnly ? 1 : timeFloor(ui, text));
        oneShots.push_back(runOnly ? 1 : timeOneShot(ui, text));
        window.showNormal();
        QApplication::processEvents();
        const Result run = timeRun(ui, lines);
        runs.push_back(run.totalMs);
        streamGaps.push_back(run.streamGapMs);
        std::printf("round %d: floor %lld ms (one extension %lld ms), run %lld ms; longest event-loop block "
                    "while streaming %lld ms, in the start %lld ms, from the end report on %lld ms\n",
                    r + 1, static_cast<long long>(floors.back()), static_cast<long long>(oneShots.back()),
                    static_cast<long long>(run.totalMs), static_cast<long long>(run.streamGapMs),
                    static_cast<long long>(run.startMs), static_cast<long long>(run.endGapMs));
        std::fflush(stdout);
    }
    const qint64 floor = median(floors), run = median(runs);
    const qint64 gap = *std::max_element(streamGaps.begin(), streamGaps.end());
    std::printf("%d lines: floor %lld ms, run %lld ms (%.2f x floor), longest block while streaming %lld ms\n",
                lines, static_cast<long long>(floor), static_cast<long long>(run),
                floor > 0 ? static_cast<double>(run) / static_cast<double>(floor) : 0.0, static_cast<long long>(gap));
    std::printf("goal: run within 1.5 x floor, no block over 50 ms while streaming: %s\n",
                run <= floor * 3 / 2 && gap <= 50 ? "met" : "NOT met");
    return 0;
}
