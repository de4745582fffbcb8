// How long the program takes to show its window as a user meets it, timed from outside, against
// the plainest Qt window showing one line of Chinese text (the floor, tools/bare_window.cpp).
// Both are started exactly as a user starts them (no probe, nothing added to the environment but
// a fresh profile) and watched on the display as a window manager watches them:
// - mapped: from the start of the process until its window is mapped;
// - painted: until the window first shows more than one flat colour, i.e. its first picture is
//   on screen (the X server's time of the change the DAMAGE extension reported, the window's
//   contents then read through shared memory);
// - longest wait: from the first picture on, for 3 s, the longest a _NET_WM_PING sent every 10 ms
//   waits for its answer: the longest the window leaves its user without an answer.
// The program and the floor take turns; medians. Each run ends as a user ends it, by closing the
// window, and the next starts once the process has ended.
// The goals are on the picture and the waits. The moment of the map depends on when a program
// first measures text (which loads the fonts): the program lays out its page before showing it, a
// bare label measures its text only when it paints, so the floor is mapped early and pays the
// same work between its map and its picture; its map is shown for what it is.
//   bench_startup [--trace] [--wine WINDOWS_BUILD_DIR] [--floor PROGRAM] [runs]
// --wine runs quorvane-manager.exe and bare_window.exe from that folder under Wine (WINEPREFIX as
// given: the prefix is the profile). --trace adds separate runs of the program with its start-up
// probe on (QV_STARTUP_PROBE, QV_STARTUP_TRACE), which print where the time goes; none of their
// figures is compared with the floor. --floor compares with another program instead (a window
// titled "bare"), to see what one thing in a window costs.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// Windows come and go between the requests below; an error about one that has gone is expected.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The display, watched for top-level windows being mapped and drawn, and for answers to pings.
class Watcher {
public:
    Watcher()
    {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        int error = 0;
        if (!XDamageQueryExtension(dpy_, &damageEvent_, &error)) {
            XCloseDisplay(dpy_);
            dpy_ = nullptr;
            return;
        }
        XSetErrorHandler(ignoreXErrors);
        root_ = DefaultRootWindow(dpy_);
        shm_ = XShmQueryExtension(dpy_);
        clock_ = XInternAtom(dpy_, "BENCH_STARTUP_CLOCK", False);
        protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        delete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
        ping_ = XInternAtom(dpy_, "_NET_WM_PING", False);
        netName_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
        // A flat root: a window that has not drawn yet (Qt leaves its background to the screen)
        // then shows one colour, not the server's default pattern.
        XSetWindowBackground(dpy_, root_, BlackPixel(dpy_, DefaultScreen(dpy_)));
        XClearWindow(dpy_, root_);
        // Creation, mapping and answers to pings all come to the root window; its property
        // changes give the server's time.
        XSelectInput(dpy_, root_, SubstructureNotifyMask | StructureNotifyMask | PropertyChangeMask);
        XFlush(dpy_);
    }
    ~Watcher()
    {
        dropImage();
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    // Before each start: no windows of the last one, and the server's clock set against ours.
    void forget()
    {
        drain();
        for (const auto& [w, d] : damage_) XDamageDestroy(dpy_, d);
        damage_.clear();
        XSync(dpy_, False);
        drain();
        const long long before = nowUs();
        const long stamp = 0;
        XChangeProperty(dpy_, root_, clock_, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&stamp),
                        1);
        XFlush(dpy_);
        XEvent e;
        while (next(e, 1000))
            if (e.type == PropertyNotify && e.xproperty.atom == clock_) {
                // The server's millisecond was somewhere in the round trip; its middle.
                serverZeroUs_ = (before + nowUs()) / 2 - static_cast<long long>(e.xproperty.time) * 1000;
                break;
            }
    }

    // Waits for a top-level window whose title starts with `title` to be mapped; 0 on time-out.
    Window waitForMap(const std::string& title, long long deadlineUs, long long& mappedUs)
    {
        while (nowUs() < deadlineUs) {
            XEvent e;
            if (!next(e, 20)) continue;
            if (e.type == CreateNotify && e.xcreatewindow.parent == root_) watchDrawing(e.xcreatewindow.window);
            if (e.type != MapNotify || e.xmap.override_redirect) continue;
            const long long at = nowUs();
            if (name(e.xmap.window).rfind(title, 0) == 0) {
                mappedUs = at;
                watchDrawing(e.xmap.window); // in case its creation came before this run's watch
                return e.xmap.window;
            }
        }
        return 0;
    }

    // Waits until `w` shows more than one colour: the server's time of the change that did it.
    bool waitForPicture(Window w, long long deadlineUs, long long& paintedUs)
    {
        const auto damage = damage_.find(w);
        if (damage == damage_.end()) return false;
        while (nowUs() < deadlineUs) {
            XEvent e;
            // Reported changes are what count; a look every 100 ms only in case none is.
            const bool got = next(e, 100);
            if (got && e.type != damageEvent_ + XDamageNotify) continue;
            const auto& change = reinterpret_cast<const XDamageNotifyEvent&>(e);
            if (got && change.damage != damage->second) continue;
            const long long at = got ? serverZeroUs_ + static_cast<long long>(change.timestamp) * 1000 : nowUs();
            XDamageSubtract(dpy_, damage->second, None, None);
            if (varied(w)) {
                paintedUs = at;
                return true;
            }
        }
        return false;
    }

    // Pings `w` every 10 ms for `forUs`; the longest any ping waited for its answer (one still
    // unanswered at the end counts until then), in ms.
    double longestWait(Window w, long long forUs)
    {
        std::map<long, long long> sent; // sequence -> sent at
        long seq = 1;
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
                e.xclient.data.l[1] = seq; // the timestamp field, echoed back: our sequence number
                e.xclient.data.l[2] = static_cast<long>(w);
                XSendEvent(dpy_, w, False, NoEventMask, &e);
                XFlush(dpy_);
                sent[seq++] = now;
                nextPing += 10000;
            }
            XEvent e;
            if (!next(e, 2)) continue;
            if (e.type != ClientMessage || e.xclient.data.l[0] != static_cast<long>(ping_)) continue;
            auto it = sent.find(e.xclient.data.l[1]);
            if (it == sent.end()) continue;
            longest = std::max(longest, (nowUs() - it->second) / 1000.0);
            sent.erase(it);
        }
        const long long end = nowUs();
        for (const auto& [s, at] : sent) longest = std::max(longest, (end - at) / 1000.0);
        return longest;
    }

    // What the title bar's close button does.
    void close(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(delete_);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &e);
        XFlush(dpy_);
    }

private:
    bool next(XEvent& e, int waitMs)
    {
        if (!XPending(dpy_)) {
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            if (poll(&p, 1, waitMs) <= 0) return false;
            if (!XPending(dpy_)) return false;
        }
        XNextEvent(dpy_, &e);
        return true;
    }

    void drain()
    {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
        }
    }

    void watchDrawing(Window w)
    {
        if (!damage_.count(w)) damage_[w] = XDamageCreate(dpy_, w, XDamageReportNonEmpty);
    }

    // The window's contents: through shared memory where the server offers it (a plain read of a
    // window this size takes the server tens of milliseconds, taken from the program it watches).
    XImage* grab(Window w, const XWindowAttributes& a)
    {
        if (!shm_)
            return XGetImage(dpy_, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                             ZPixmap);
        if (!image_ || image_->width != a.width || image_->height != a.height) {
            dropImage();
            image_ = XShmCreateImage(dpy_, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr, &segment_,
                                     static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
            if (!image_) return nullptr;
            segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
            segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
            segment_.readOnly = False;
            XShmAttach(dpy_, &segment_);
            shmctl(segment_.shmid, IPC_RMID, nullptr); // gone once both sides let go
        }
        return XShmGetImage(dpy_, w, image_, 0, 0, AllPlanes) ? image_ : nullptr;
    }

    void dropImage()
    {
        if (!image_) return;
        XShmDetach(dpy_, &segment_);
        XSync(dpy_, False);
        shmdt(segment_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }

    // Whether the window's contents on screen have more than one colour.
    bool varied(Window w)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable || a.width < 2 || a.height < 2)
            return false;
        XImage* image = grab(w, a);
        if (!image) return false;
        bool result = false;
        if (image->bits_per_pixel == 32) {
            const auto first = *reinterpret_cast<const std::uint32_t*>(image->data) & 0xffffffu;
            for (int y = 0; y < image->height && !result; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
                for (int x = 0; x < image->width; ++x)
                    if ((row[x] & 0xffffffu) != first) {
                        result = true;
                        break;
                    }
            }
        } else {
            const unsigned long first = XGetPixel(image, 0, 0);
            for (int y = 0; y < image->height && !result; ++y)
                for (int x = 0; x < image->width; ++x)
                    if (XGetPixel(image, x, y) != first) {
                        result = true;
                        break;
                    }
        }
        if (image != image_) XDestroyImage(image);
        return result;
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
    int damageEvent_ = 0;
    bool shm_ = false;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    Atom clock_ = 0;
    long long serverZeroUs_ = 0; // our clock at the server's time 0
    std::map<Window, Damage> damage_;
    Atom protocols_ = 0, delete_ = 0, ping_ = 0, netName_ = 0, utf8_ = 0;
};

struct Subject {
    const char* name;
    QString program;
    QStringList args;
    std::string title;
};

struct Run {
    double mappedMs = 0, paintedMs = 0, waitMs = 0;
};

// Ends the process as a user does, by closing its window; one that is still there after 30 s is
// killed and the run counts as failed, since its leftovers would reach the next run.
bool closeAndWait(Watcher& x, Window w, QProcess& p, const char* name)
{
    x.close(w);
    if (p.waitForFinished(30'000)) return true;
    std::fprintf(stderr, "%s: still running 30 s after its window was closed\n", name);
    p.kill();
    p.waitForFinished();
    return false;
}

// One start, timed from outside.
bool runOnce(Watcher& x, const Subject& s, const QProcessEnvironment& env, Run& out)
{
    x.forget();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(s.program);
    p.setArguments(s.args);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    const long long start = nowUs();
    p.start();
    long long mapped = 0, painted = 0;
    const Window w = x.waitForMap(s.title, start + 60'000'000, mapped);
    if (!w || !x.waitForPicture(w, start + 60'000'000, painted)) {
        std::fprintf(stderr, "%s: %s within 60 s\n", s.name, w ? "no picture in its window" : "no window");
        p.kill();
        p.waitForFinished();
        return false;
    }
    out.mappedMs = (mapped - start) / 1000.0;
    out.paintedMs = (painted - start) / 1000.0;
    out.waitMs = x.longestWait(w, 3'000'000);
    return closeAndWait(x, w, p, s.name);
}

// One start of the program with its probe on: the phases it prints, in ms from the start, and
// its longest turn after the first paint with what ended in it.
struct Trace {
    std::vector<std::pair<std::string, double>> phases;
    double turnMs = -1;
    std::string turnDid;
};

bool traceOnce(Watcher& x, const Subject& s, QProcessEnvironment env, Trace& out)
{
    x.forget();
    env.insert(QStringLiteral("QV_STARTUP_PROBE"), QStringLiteral("detection"));
    env.insert(QStringLiteral("QV_STARTUP_TRACE"), QStringLiteral("1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(s.program);
    p.setArguments(s.args);
    p.setStandardErrorFile(QProcess::nullDevice());
    const long long start = nowUs();
    p.start();
    long long mapped = 0;
    const Window w = x.waitForMap(s.title, start + 60'000'000, mapped);
    QByteArray output;
    const long long deadline = start + 60'000'000;
    while (w && !output.contains("home ready") && nowUs() < deadline && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(50);
        output += p.readAllStandardOutput();
    }
    if (!w || !output.contains("home ready")) {
        std::fprintf(stderr, "%s: the traced start never reached its home page\n", s.name);
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (!closeAndWait(x, w, p, s.name)) return false;
    output += p.readAllStandardOutput();
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() >= 2 && parts[0] == "turn") {
            out.turnMs = parts[1].toDouble();
            out.turnDid = line.trimmed().mid(parts[0].size() + parts[1].size() + 1).trimmed().toStdString();
        } else if (parts.size() >= 3 && parts[0] == "phase") {
            out.phases.emplace_back(line.trimmed().mid(parts[0].size() + parts[1].size() + 2).toStdString(),
                                    (parts[1].toLongLong() - start) / 1000.0);
        }
    }
    return true;
}

// Each phase's median time from the process start; a phase met more than once in a run (a page
// built again) is told apart by its count.
void printPhases(const std::vector<Trace>& traces)
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> times;
    for (const Trace& t : traces) {
        std::map<std::string, int> seen;
        for (const auto& [name, ms] : t.phases) {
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

template <class Get>
double medianOf(const std::vector<Run>& runs, Get get)
{
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(get(r));
    return median(v);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool trace = false;
    QString wineDir, otherFloor;
    int runs = 15;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--trace")) trace = true;
        else if (arg == QLatin1String("--wine") && i + 1 < argc) wineDir = QString::fromLocal8Bit(argv[++i]);
        else if (arg == QLatin1String("--floor") && i + 1 < argc) otherFloor = QString::fromLocal8Bit(argv[++i]);
        else runs = std::max(1, arg.toInt());
    }
    Watcher x;
    if (!x.ok()) {
        std::fprintf(stderr, "no X display with the DAMAGE extension (DISPLAY); tools/bench_startup.sh makes one\n");
        return 1;
    }

    QTemporaryDir profile; // a fresh profile: the program writes its settings file here
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        if (key.startsWith(QLatin1String("QV_")) || key.startsWith(QLatin1String("QT_"))) env.remove(key);
    Subject program, floor;
    const char* platform;
    if (wineDir.isEmpty()) {
        const QString dir = QCoreApplication::applicationDirPath();
        env.insert(QStringLiteral("HOME"), profile.path());
        env.insert(QStringLiteral("USERPROFILE"), profile.path());
        program = {"quorvane-manager", dir + QStringLiteral("/quorvane-manager"), {}, "Quorvane"};
        floor = {"floor", dir + QStringLiteral("/bare_window"), {}, "bare"};
        platform = "Linux, xcb";
    } else {
        const QString wine = QStringLiteral("/usr/lib/wine/wine64");
        program = {"quorvane-manager", wine, {wineDir + QStringLiteral("/quorvane-manager.exe")}, "Quorvane"};
        floor = {"floor", wine, {wineDir + QStringLiteral("/bare_window.exe")}, "bare"};
        platform = "Windows program under Wine";
    }
    if (!otherFloor.isEmpty()) {
        if (wineDir.isEmpty()) floor.program = otherFloor;
        else floor.args = QStringList{otherFloor};
    }

    // One start of each first, not counted: it fills the file cache, the profile and Wine's prefix.
    for (const Subject* s : {&program, &floor}) {
        Run run;
        if (!runOnce(x, *s, env, run)) return 1;
    }
    std::vector<Run> programRuns, floorRuns;
    for (int i = 0; i < runs; ++i) {
        Run a, b;
        if (!runOnce(x, program, env, a) || !runOnce(x, floor, env, b)) return 1;
        programRuns.push_back(a);
        floorRuns.push_back(b);
    }

    std::printf("%s: medians of %d runs, timed from outside\n", platform, runs);
    std::printf("  %-18s %10s %11s %16s\n", "", "mapped ms", "painted ms", "longest wait ms");
    const auto row = [](const char* name, const std::vector<Run>& r) {
        double worst = 0;
        for (const Run& one : r) worst = std::max(worst, one.waitMs);
        std::printf("  %-18s %10.1f %11.1f %16.1f\n", name, medianOf(r, [](const Run& o) { return o.mappedMs; }),
                    medianOf(r, [](const Run& o) { return o.paintedMs; }), worst);
        return worst;
    };
    const double wait = row(program.name, programRuns);
    row(floor.name, floorRuns);
    const double goal = wineDir.isEmpty() ? 1.5 : 1.25;
    const double mappedRatio = medianOf(programRuns, [](const Run& o) { return o.mappedMs; }) /
                               medianOf(floorRuns, [](const Run& o) { return o.mappedMs; });
    const double paintedRatio = medianOf(programRuns, [](const Run& o) { return o.paintedMs; }) /
                                medianOf(floorRuns, [](const Run& o) { return o.paintedMs; });
    std::printf("  %-18s %10.2f %11.2f   (goal: painted at most %.2f)\n", "ratio", mappedRatio, paintedRatio, goal);
    std::printf("  the longest wait is the worst of the runs (goal: at most 50 ms)\n");
    const bool met = paintedRatio <= goal && wait <= 50;
    std::printf("  %s\n", met ? "within the goals" : "NOT within the goals");
    std::fflush(stdout);

    if (trace) {
        std::vector<Trace> traces;
        for (int i = 0; i < runs; ++i) {
            Trace t;
            if (!traceOnce(x, program, env, t)) return 1;
            traces.push_back(std::move(t));
        }
        std::printf("%s, %d traced runs of the program (probe on; not compared with the floor)\n", platform, runs);
        printPhases(traces);
        std::printf("the program's longest turn after its first paint in each run, the longest first (ms, phases "
                    "ended in it)\n");
        std::sort(traces.begin(), traces.end(), [](const Trace& a, const Trace& b) { return a.turnMs > b.turnMs; });
        for (const Trace& t : traces) std::printf("  %6.0f %s\n", t.turnMs, t.turnDid.c_str());
    }
    return 0;
}
