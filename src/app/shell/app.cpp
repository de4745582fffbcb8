// The program from start to end: the application object, the main window built into it, and
// what runs once the window has first been painted.
#include "services/background.h"
#include "services/npm_registry.h"
#include "shell/single_instance.h"
#include "shell/startup_probe.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <functional>

#ifdef Q_OS_LINUX
#include <dlfcn.h>

#include <thread>
#endif

namespace qv {
namespace {

class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* window, std::function<void()> step) : QObject(window), step_(std::move(step))
    {
        window->installEventFilter(this);
        QTimer::singleShot(2000, this, [this] { run(); });
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && step_) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return false;
    }

private:
    void run()
    {
        if (!step_) return;
        // The first picture may still be waiting in the window system's queue (X11 sends it when
        // the event loop next waits); it goes to the screen now, not after the step.
        QGuiApplication::sync();
        auto step = std::move(step_);
        step_ = nullptr;
        step();
    }

    std::function<void()> step_;
};

} // namespace

QSize startSize(QSize available) { return QSize(1440, 820).boundedTo(available); }

void afterFirstPaint(QWidget* window, std::function<void()> step) { new AfterFirstPaint(window, std::move(step)); }

std::unique_ptr<UI> buildMainWindow(QApplication* app, QWidget* window, AppConfig cfg, EnvStatus env,
                                    bool deferHiddenPages)
{
    window->setWindowTitle(kWindowTitle);
    window->setWindowIconText(kWindowTitle); // the accessible name of the minimised window
    window->resize(1440, 820);
    postToUi([] {}); // makes the hand-over relay on the UI thread, before any worker needs it
    auto ui = std::make_unique<UI>(app, window, std::move(cfg), std::move(env));
    ui->deferHiddenPages = deferHiddenPages;
    auto* layout = new QHBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ui->Build());
    tracePhase("pages built");
    return ui;
}

int runApplication(int argc, char** argv)
{
    tracePhase("main");
#ifdef Q_OS_LINUX
    // Fontconfig reads its configuration and font caches once per process (about 8 ms here), and
    // the window's first text would wait for that; started now, it is done while Qt starts. Qt's
    // own libraries bring fontconfig, and a second call to FcInit only finds it done.
    std::jthread fontconfig([] {
        if (auto init = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "FcInit"))) init();
    });
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(kAppId);
    QApplication::setDesktopFileName(kAppId);
    tracePhase("Qt start");
    // A second start brings the running window forward and ends before it shows anything: two
    // programs could otherwise install and remove at the same time.
    QPointer<QWidget> mainWindow;
    SingleInstance instance(singleInstanceName());
    if (instance.handOverOrListen([&mainWindow] {
            tracePhase("asked to come forward");
            if (mainWindow) bringForward(mainWindow);
        })) {
        tracePhase("handed over to the running program");
        return 0;
    }
    tracePhase("single instance");
    applyTheme(app, QuorvaneTheme{ThemeVariant::Light});
    tracePhase("style and palette");

    QWidget window;
    mainWindow = &window;
    LoadResult loaded = LoadConfig();
    AppConfig cfg = loaded.err ? DefaultConfig() : std::move(loaded.cfg);
    tracePhase("settings file");
    std::unique_ptr<UI> record = buildMainWindow(&app, &window, std::move(cfg), EnvStatus{}, true);
    UI& ui = *record;
    if (const QScreen* screen = window.screen()) {
        // What a title bar and borders take, so that the whole window fits.
        const QSize frame(16, 40);
        window.resize(startSize(screen->availableGeometry().size() - frame));
    }

    // Detection's programs start once the window is on screen, not while it is being drawn.
    afterFirstPaint(&window, [&ui, &window] {
        startDetection(ui);
        tracePhase("detection started");
        ui.askRegistryAtStart();
        tracePhase("registry query started");
        // Decoding the icon costs up to 10 ms under Wine, in a turn of its own: the turn of the
        // first paint is already the longest. On Windows the window shows the same icon from the
        // program file until then.
        QTimer::singleShot(0, &window, [&ui] {
            QApplication::setWindowIcon(applicationIcon());
            tracePhase("window icon");
            ui.buildDeferredPages();
        });
    });
    installStartupProbe(&window, [&ui] { return ui.envReady; }); // after: its filter sees the first paint first
    window.show();
    ui.setWindowTopMost(ui.homeKeepOnTop);
    tracePhase("show");
    return QApplication::exec();
}

} // namespace qv
