// How long the program takes to show its window, against a bare Qt window showing one line of
// Chinese text (the floor), and how long the window then goes without answering. Run it on an X
// display (tools/bench_startup.sh makes one); it watches like a window manager does:
// - mapped: from the process start until the window is mapped on the display;
// - painted: until the window's first paint has ended (the program prints that moment);
// - unanswered: the longest a _NET_WM_PING sent every 50 ms waits for its answer in the window's
//   first 3 s on screen;
// - longest turn: the program's longest turn of its event loop from the end of its first paint
//   until its start-up detection has ended and 3 s have passed (the program prints it).
// The floor is a bare window of the same size showing one line of Chinese text in the font the
// program asks for on that platform (tools/bare_window.cpp).
// Medians of the runs. npm's registry query is answered at once by a fake PowerShell.
//   bench_startup [--trace] [--wine WINDOWS_BUILD_DIR] [runs]
// --wine runs quorvane-manager.exe and bare_window.exe from that folder under Wine (WINEPREFIX
// as given). --trace also prints the program's start-up phases (QV_STARTUP_TRACE), median time
// of each from the process start.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The display, watched for top-level windows being mapped and for answers to pings.
class Watcher {
public:
    Watcher()
    {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        root_ = DefaultRootWindow(dpy_);
        protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(dpy_, "_NET_WM_PING", False);
        netName_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
        // Answers to pings come back to the root window under Substructure- or StructureNotify,
        // depending on the toolkit.
        XSelectInput(dpy_, root_, SubstructureNotifyMask | StructureNotifyMask);
        XFlush(dpy_);
    }
    ~Watcher()
    {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    void drain()
    {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
        }
    }

    // Waits for a top-level window whose title starts with `title` to be mapped; 0 on time-out.
    Window waitForMap(const std::string& title, long long deadlineUs, long long& mappedUs)
    {
        while (nowUs() < deadlineUs) {
            if (!XPending(dpy_) && !waitReadable(20)) continue;
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type != MapNotify || e.xmap.override_redirect) continue;
            const long long at = nowUs();
            if (name(e.xmap.window).rfind(title, 0) == 0) {
                mappedUs = at;
                return e.xmap.window;
            }
        }
        return 0;
    }

    // Pings `w` every 50 ms for `forUs`; the longest any ping waited for its answer (one still
    // unanswered at the end counts until then), in ms.
    double longestUnanswered(Window w, long long forUs)
    {
        std::map<long, long long> sent; // sequence -> sent at
        long next = 1;
        double longest = 0;
        const long long start = nowUs();
        long long nextPing = start;
        while (true) {
            const long long now = nowUs();
            if (now >= start + forUs) break;
            if (now >= nextPing) {
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = w;
                e.xclient.message_type = protocols_;
                e.xclient.format = 32;
                e.xclient.data.l[0] = static_cast<long>(ping_);
                e.xclient.data.l[1] = next; // the timestamp field, echoed back: our sequence number
                e.xclient.data.l[2] = static_cast<long>(w);
                XSendEvent(dpy_, w, False, NoEventMask, &e);
                XFlush(dpy_);
                sent[next++] = now;
                nextPing += 50000;
            }
            if (!XPending(dpy_) && !waitReadable(5)) continue;
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type != ClientMessage || e.xclient.data.l[0] != static_cast<long>(ping_)) continue;
            auto it = sent.find(e.xclient.data.l[1]);
            if (it == sent.end()) continue;
            longest = std::max(longest, (nowUs() - it->second) / 1000.0);
            sent.erase(it);
        }
        const long long end = nowUs();
        for (const auto& [seq, at] : sent) longest = std::max(longest, (end - at) / 1000.0);
        return longest;
    }

private:
    bool waitReadable(int ms)
    {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    std::string name(Window w)
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string result;
        if (XGetWindowProperty(dpy_, w, netName_, 0, 1024, False, utf8_, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            result.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        if (result.empty()) {
            char* plain = nullptr;
            if (XFetchName(dpy_, w, &plain) && plain) {
                result = plain;
                XFree(plain);
            }
        }
        return result;
    }

    Display* dpy_ = nullptr;
    Window root_ = 0;
    Atom protocols_ = 0, ping_ = 0, netName_ = 0, utf8_ = 0;
};

struct Run {
    double mappedMs = 0, paintedMs = 0, unansweredMs = 0, rssMb = 0, turnMs = -1;
    std::string turnDid; // with --trace: the phases that ended in the longest turn
    std::vector<std::pair<std::string, double>> phases; // in the order printed, ms from the start
};

struct Subject {
    const char* name;
    QString program;
    QStringList args;
    std::string title;
    std::vector<Run> runs;
};

// One start: the process is ended once its window has been pinged for 3 s and, for the program,
// once its start-up detection has ended (so that no leftover work reaches the next run).
bool runOnce(Watcher& x, const Subject& s, const QProcessEnvironment& env, bool waitForHome, Run& out)
{
    x.drain();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(s.program);
    p.setArguments(s.args);
    p.setStandardErrorFile(QProcess::nullDevice());
    const long long start = nowUs();
    p.start();
    long long mapped = 0;
    const Window w = x.waitForMap(s.title, start + 60'000'000, mapped);
    if (!w) {
        std::fprintf(stderr, "%s: no window titled \"%s\" within 60 s\n", s.name, s.title.c_str());
        p.kill();
        p.waitForFinished();
        return false;
    }
    out.mappedMs = (mapped - start) / 1000.0;
    out.unansweredMs = x.longestUnanswered(w, 3'000'000);
    QByteArray output;
    const long long deadline = nowUs() + 60'000'000;
    while (true) {
        p.waitForReadyRead(50);
        output += p.readAllStandardOutput();
        const bool home = output.contains("home ready");
        if (output.contains("shown ") && (!waitForHome || home)) break;
        if (nowUs() > deadline || p.state() == QProcess::NotRunning) {
            std::fprintf(stderr, "%s: %s\n", s.name,
                         output.contains("shown ") ? "the home page never left its loading view" : "never painted");
            p.kill();
            p.waitForFinished();
            return false;
        }
    }
    p.kill();
    p.waitForFinished();
    output += p.readAllStandardOutput();
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() >= 4 && parts[0] == "shown") {
            out.paintedMs = (parts[1].toLongLong() - start) / 1000.0;
            out.rssMb = parts[3].toLong() / 1024.0;
        } else if (parts.size() >= 2 && parts[0] == "turn") {
            out.turnMs = parts[1].toDouble();
            out.turnDid = line.trimmed().mid(parts[0].size() + parts[1].size() + 1).trimmed().toStdString();
        } else if (parts.size() >= 3 && parts[0] == "phase") {
            out.phases.emplace_back(line.trimmed().mid(parts[0].size() + parts[1].size() + 2).toStdString(),
                                    (parts[1].toLongLong() - start) / 1000.0);
        }
    }
    return true;
}

// A fake PowerShell 7 in `dir` that answers the registry query at once.
void fakePwsh(const QString& dir)
{
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/pwsh"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write("#!/bin/sh\necho https://registry.example/\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

template <class Get>
double medianOf(const std::vector<Run>& runs, Get get)
{
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(get(r));
    return median(v);
}

// Each phase's median time from the process start; a phase met more than once in a run (a page
// built again) is told apart by its count.
void printPhases(const std::vector<Run>& runs)
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> times;
    for (const Run& r : runs) {
        std::map<std::string, int> seen;
        for (const auto& [name, ms] : r.phases) {
            const int n = ++seen[name];
            const std::string key = n == 1 ? name : name + " (" + std::to_string(n) + ")";
            if (!times.count(key)) order.push_back(key);
            times[key].push_back(ms);
        }
    }
    std::printf("  %-34s %10s %10s\n", "phase (ends at)", "ms", "step ms");
    double previous = 0;
    for (const std::string& key : order) {
        const double at = median(times[key]);
        std::printf("  %-34s %10.1f %10.1f\n", key.c_str(), at, at - previous);
        previous = at;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool trace = false;
    QString wineDir;
    int runs = 15;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--trace")) trace = true;
        else if (arg == QLatin1String("--wine") && i + 1 < argc) wineDir = QString::fromLocal8Bit(argv[++i]);
        else runs = std::max(1, arg.toInt());
    }
    Watcher x;
    if (!x.ok()) {
        std::fprintf(stderr, "no X display (DISPLAY); tools/bench_startup.sh makes one\n");
        return 1;
    }

    QTemporaryDir profile; // the program writes its settings file here, not into the real profile
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_STARTUP_PROBE"), QStringLiteral("detection"));
    if (trace) env.insert(QStringLiteral("QV_STARTUP_TRACE"), QStringLiteral("1"));
    std::vector<Subject> subjects;
    const char* platform;
    if (wineDir.isEmpty()) {
        const QString dir = QCoreApplication::applicationDirPath();
        env.insert(QStringLiteral("USERPROFILE"), profile.path());
        env.insert(QStringLiteral("HOME"), profile.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        const QString quick = profile.filePath(QStringLiteral("bin"));
        fakePwsh(quick);
        env.insert(QStringLiteral("PATH"), quick + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        subjects.push_back({"quorvane-manager", dir + QStringLiteral("/quorvane-manager"), {}, "Quorvane", {}});
        subjects.push_back({"floor", dir + QStringLiteral("/bare_window"), {QStringLiteral("--label")}, "bare", {}});
        platform = "Linux, xcb";
    } else {
        // The Wine user's own profile: the prefix is the sandbox.
        const QString wine = QStringLiteral("/usr/lib/wine/wine64");
        subjects.push_back({"quorvane-manager", wine, {wineDir + QStringLiteral("/quorvane-manager.exe")}, "Quorvane", {}});
        subjects.push_back(
            {"floor", wine, {wineDir + QStringLiteral("/bare_window.exe"), QStringLiteral("--label")}, "bare", {}});
        platform = "Windows program under Wine";
    }

    // One start of each first, not counted: it fills the file cache (and Wine's prefix).
    for (Subject& s : subjects) {
        Run run;
        if (!runOnce(x, s, env, &s == &subjects[0], run)) return 1;
    }
    for (int i = 0; i < runs; ++i) {
        for (Subject& s : subjects) {
            Run run;
            if (!runOnce(x, s, env, &s == &subjects[0], run)) return 1;
            s.runs.push_back(std::move(run));
        }
    }

    std::printf("%s: medians of %d runs\n", platform, runs);
    std::printf("  %-18s %10s %10s %14s %8s %8s\n", "", "mapped ms", "painted ms", "unanswered ms", "turn ms",
                "RSS MiB");
    for (const Subject& s : subjects) {
        const double rss = medianOf(s.runs, [](const Run& r) { return r.rssMb; });
        const double turn = medianOf(s.runs, [](const Run& r) { return r.turnMs; });
        std::printf("  %-18s %10.1f %10.1f %14.1f %8s %8s\n", s.name,
                    medianOf(s.runs, [](const Run& r) { return r.mappedMs; }),
                    medianOf(s.runs, [](const Run& r) { return r.paintedMs; }),
                    medianOf(s.runs, [](const Run& r) { return r.unansweredMs; }),
                    turn >= 0 ? QByteArray::number(turn, 'f', 0).constData() : "-",
                    rss > 0 ? QByteArray::number(rss, 'f', 1).constData() : "-");
    }
    const auto ratio = [&](auto get) { return medianOf(subjects[0].runs, get) / medianOf(subjects[1].runs, get); };
    const auto worst = [&](auto get) {
        double w = 0;
        for (const Run& r : subjects[0].runs) w = std::max(w, get(r));
        return w;
    };
    const double goal = wineDir.isEmpty() ? 1.5 : 1.25;
    const double mappedRatio = ratio([](const Run& r) { return r.mappedMs; });
    const double paintedRatio = ratio([](const Run& r) { return r.paintedMs; });
    const double unanswered = worst([](const Run& r) { return r.unansweredMs; });
    const double turn = worst([](const Run& r) { return r.turnMs; });
    std::printf("  %-18s %10.2f %10.2f   (goal: at most %.2f for both)\n", "ratio", mappedRatio, paintedRatio, goal);
    std::printf("  %-18s %10s %10s %14.1f %8.0f   (goals: at most 300 and 50)\n", "worst of the runs", "", "",
                unanswered, turn);
    const bool met = mappedRatio <= goal && paintedRatio <= goal && unanswered <= 300 && turn <= 50;
    std::printf("  %s\n", met ? "within the goals" : "NOT within the goals");
    if (trace) {
        for (const Subject& s : subjects) {
            std::printf("%s\n", s.name);
            printPhases(s.runs);
        }
        std::printf("the program's longest turn in each run, the longest first (ms, phases ended in it)\n");
        std::vector<Run> byTurn = subjects[0].runs;
        std::sort(byTurn.begin(), byTurn.end(), [](const Run& a, const Run& b) { return a.turnMs > b.turnMs; });
        for (const Run& r : byTurn) std::printf("  %6.0f %s\n", r.turnMs, r.turnDid.c_str());
    }
    return 0;
}
