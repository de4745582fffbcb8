// Prints, side by side, the time from process start to the first painted window and the
// resident memory at that moment, for the program and for bare Qt windows (medians). The floor is
// a bare window showing one line of Chinese text; npm's registry query is answered at once by a
// fake PowerShell. A last line tells how long after a one-second registry query the window shows.
//   bench_startup [runs]      (offscreen unless QT_QPA_PLATFORM is set)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

struct Sample {
    double ms;
    double rssMb;
};

bool runOnce(const QString& program, const QStringList& args, const QProcessEnvironment& env, Sample& out)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(program);
    p.setArguments(args);
    const auto start = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    p.start();
    if (!p.waitForFinished(60000)) {
        p.kill();
        return false;
    }
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() < 4 || parts[0] != "shown") return false;
    out.ms = (parts[1].toLongLong() - start) / 1000.0;
    out.rssMb = parts[3].toLong() / 1024.0;
    return true;
}

// A fake PowerShell 7 in `dir`. With a delay it answers the registry query after that many
// seconds and writes the moment it answered (microseconds since the epoch) into `dir`/answered;
// without one it answers at once, starting no further programs.
void fakePwsh(const QString& dir, const char* delay)
{
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/pwsh"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    QString script = QStringLiteral("#!/bin/sh\n");
    if (delay)
        script += QStringLiteral("case \"$*\" in *\"config get registry\"*) sleep %1; date +%s%6N > '%2/answered' ;; esac\n")
                      .arg(QLatin1String(delay), dir);
    script += QStringLiteral("echo https://registry.example/\n");
    f.write(script.toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const QString dir = QCoreApplication::applicationDirPath();
    QTemporaryDir profile; // the program writes its settings file here, not into the real profile
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_STARTUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("USERPROFILE"), profile.path());
    env.insert(QStringLiteral("HOME"), profile.path());
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString path = env.value(QStringLiteral("PATH"));
    const QString quick = profile.filePath(QStringLiteral("quick")), slow = profile.filePath(QStringLiteral("slow"));
    fakePwsh(quick, nullptr);
    fakePwsh(slow, "1");
    env.insert(QStringLiteral("PATH"), quick + QLatin1Char(':') + path);

    struct Subject {
        const char* name;
        QString path;
        QStringList args;
        std::vector<double> ms, mb;
    } subjects[] = {{"quorvane-manager", dir + QStringLiteral("/quorvane-manager"), {}, {}, {}},
                    {"bare Qt window", dir + QStringLiteral("/bare_window"), {}, {}, {}},
                    {"bare + CJK label", dir + QStringLiteral("/bare_window"), {QStringLiteral("--label")}, {}, {}}};
    for (int i = 0; i < runs; ++i) {
        for (auto& s : subjects) {
            Sample sample{};
            if (!runOnce(s.path, s.args, env, sample)) {
                std::fprintf(stderr, "run of %s failed\n", s.name);
                return 1;
            }
            s.ms.push_back(sample.ms);
            s.mb.push_back(sample.rssMb);
        }
    }
    std::printf("%-18s %14s %14s   (medians of %d runs, platform %s)\n", "", "start→shown ms", "RSS MiB", runs,
                qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"))));
    for (auto& s : subjects) std::printf("%-18s %14.1f %14.1f\n", s.name, median(s.ms), median(s.mb));
    std::printf("%-18s %14.2f %14.2f   (against bare + CJK label; goal: at most 1.50 and 1.30)\n", "ratio",
                median(subjects[0].ms) / median(subjects[2].ms), median(subjects[0].mb) / median(subjects[2].mb));

    // npm answering after one second: how long after its answer the window is shown.
    env.insert(QStringLiteral("PATH"), slow + QLatin1Char(':') + path);
    std::vector<double> after;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(subjects[0].path, QStringList());
        if (!p.waitForFinished(60000)) return 1;
        const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
        QFile answered(slow + QStringLiteral("/answered"));
        if (parts.size() < 4 || !answered.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "run with a slow registry query failed\n");
            return 1;
        }
        after.push_back((parts[1].toLongLong() - answered.readAll().trimmed().toLongLong()) / 1000.0);
    }
    std::printf("%-18s %14.1f ms after a 1 s registry query (goal: at most 50)\n", "shown", median(after));
    return 0;
}
