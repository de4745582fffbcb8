#pragma once
// The application state record and its operations. Everything here runs on the UI thread.
#include "core/checks/envcheck.h"
#include "core/install/failure_reasons.h"
#include "core/process/process.h"
#include "core/settings/assistant_config_fwd.h"
#include "core/settings/manager_config.h"
#include "core/system/window.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QApplication;
class QFrame;
class QPushButton;
class QStackedWidget;
class QThread;
class QTimer;
class QWidget;

namespace qv {

struct DoctorState;
class HomeLogView;
class LatestVersionCheck;
class LogView;
class NpmRegistry;
class RegistrySpeedTest;

inline const QString kWindowTitle =
    QString::fromUtf8(kMainWindowTitle.data(), static_cast<qsizetype>(kMainWindowTitle.size()));
inline const QString kAppId = QStringLiteral("com.quorvane.manager");

// The pages in the order of the page stack and of the sidebar.
enum class Page { Home, Dashboard, Models, Skills, Channels, Logs, Settings };
inline constexpr int kPageCount = 7;
inline constexpr int pageIndex(Page page) { return static_cast<int>(page); }

struct UI;

// One row of the navigation: the sidebar button and the page behind it.
struct NavItem {
    Page Index;
    QString Title;
    QString IconName;
    QWidget* (UI::*Build)();
    bool ComingSoon; // listed with "(敬请期待)" but not reachable
};
// Every page, in stack order.
const std::vector<NavItem>& navItems();

// What changes the machine. Two at once could leave an installation half made or half removed,
// so only one runs at a time (shell/operation.cpp).
enum class Operation { Install, Update, NodeScript, Removal, PathFix, PolicyFix, ProxyFix };

struct UI {
    UI(QApplication* app, QWidget* window, AppConfig cfg, EnvStatus env);
    ~UI();
    UI(const UI&) = delete;
    UI& operator=(const UI&) = delete;

    // --- shell (shell/shell.cpp, shell/sidebar.cpp) ------------------------------------
    QApplication* app;
    QWidget* window;
    AppConfig cfg;
    EnvStatus envStatus;
    QStackedWidget* content = nullptr;
    QStringList logLines;
    LogView* logWidget = nullptr;      // the Logs page's view of the activity log
    LogView* dashboardLog = nullptr;   // the dashboard's view of the same lines
    int selectedIndex = 0;
    std::vector<QPushButton*> navButtons;
    std::vector<QFrame*> navHighlights;
    QPushButton* themeToggle = nullptr;
    bool isDark = false;
    QWidget* sidebarBg = nullptr;

    // --- one operation that changes the machine at a time (shell/operation.cpp) -----------
    std::optional<Operation> busyWith; // the operation under way
    std::vector<QPointer<QPushButton>> operationButtons; // buttons that start one, as the pages stand
    // Every button that starts an operation goes through these: begin refuses, with a toast saying
    // what runs, while another is under way; end lets the buttons start one again.
    bool beginOperation(Operation op);
    void endOperation(Operation op);
    bool operationRefused(); // true, with the toast, while one runs: before a question is asked
    QString busyText() const; // "正在…，请稍候", or empty
    // Builders hand every such button in: it is disabled, with the reason as its tooltip, while
    // an operation runs.
    void guardOperationButton(QPushButton* button);
    void applyOperationState(); // again, after a button's own busy state was cleared
    // A script's PowerShell window holds the operation until the user closes it, which nothing
    // else on the screen would tell: a line for the page beside the buttons it holds, shown
    // (with the reason) only while such a window is open.
    bool heldByScriptWindow() const;
    QWidget* scriptWindowHint();
    std::vector<QPointer<QWidget>> operationHints; // the lines, as the pages stand

    // --- home page and installer run (pages/home/) ---------------------------------------
    QStringList homeLogLines;
    HomeLogView* homeLogWidget = nullptr;
    QWidget* homeLogScroll = nullptr;
    std::mutex logScrollMu; // taken on the UI thread only, around the making of logScrollTimer
    QTimer* logScrollTimer = nullptr;
    bool homeInstalling = false;
    QPointer<QPushButton> homeStopBtn; // of the home page as it stands; busy once the script has ended
    std::shared_ptr<Child> homeInstallCmd;
    bool homeInstallCancelled = false;
    bool homeKeepOnTop = false;
    bool homeKeepOnTopPreScript = false;
    bool homeKeepOnTopChanged = false;
    bool envReady = false;
    // Every detection's result comes in here: the status, and the doctor learns whether its rows
    // still describe this machine.
    void takeDetection(EnvStatus env);
    std::uint64_t homeRunId = 0; // tags the steps of one installer run
    std::string homeUpdateTo; // the version the home run installs with npm; empty: the one-click install
    bool homeStarting = false; // the run's program is being started beside the event loop
    QPointer<QPushButton> homeInstallBtn; // of the home page as it stands; busy while its run starts
    QPointer<QPushButton> homeUpdateBtn;  // likewise, when an update is offered
    QPointer<QPushButton> dashUpdateBtn;  // the dashboard's; busy from the start to the end of a run
    // Why the last run failed, when a rule knows its output: a notice with the button that helps,
    // on the home page and, for an update, on the dashboard. It goes when the next run starts or a
    // detection finds what the run was for done after all.
    std::optional<FailureReason> homeFailure;
    bool homeFailureForUpdate = false; // the failed run was an update
    std::string homeFailureVersion;    // the version that update asked for
    // Under the output, in the activity log and as the notice: why the run failed and what to do,
    // when a rule knows the output.
    void explainHomeFailure(const std::optional<FailureReason>& reason, bool update);
    QWidget* buildFailureNotice(bool dashboard); // null when there is nothing to explain there
    void dropFailureIfDone(); // after a detection
    void applyHomeRemedy();

    // Start-up of the program itself: the pages that are hidden at first are built after the
    // first paint (buildDeferredPages), or at once when the user selects one before that.
    bool deferHiddenPages = false;
    QPointer<QTimer> deferredBuilder; // builds them, one per turn, while any is left
    std::unique_ptr<QThread> fontLookup; // the italic font's first lookup, before the pages are built
    QWidget* Build();
    void buildDeferredPages();
    void ensurePage(Page page);   // builds it if it was deferred or is out of date
    void markStale(Page page);    // built again before it is next shown
    void markHiddenPagesStale();  // after a theme switch
    void moveNavFocus(int step);  // the arrow keys inside the sidebar
    QWidget* buildSidebar();
    void updateNavHighlight();
    void switchPage(Page page);
    void rebuildPage(int index, QWidget* page);
    void rebuild(Page page); // a fresh build of the page into its slot
    void toggleTheme();
    QWidget* buildPage(Page page); // the page's builder from the navigation table

    // --- activity log, Logs page, toasts (shell/shell.cpp, pages/logs.cpp) ---------------
    void appendLog(const QString& text);
    void showToast(const QString& text);
    QWidget* buildLogs();
    void clearLogs();

    // --- window placement (shell/window_posix.cpp / shell/window_windows.cpp) ------------
    void setWindowTopMost(bool topmost);
    void minimizeWindow();

    // --- home (pages/home/home.cpp) ------------------------------------------------------
    QWidget* buildHome();
    QWidget* buildHomeLoading();
    QWidget* buildHomeContent();
    QWidget* scriptOutput();
    void refreshKeepOnTopBtn(QPushButton* button);
    void appendHomeLog(const QString& line);
    void rebuildHomeLog();
    void scheduleLogScroll();
    void startHomeInstall();
    void stopHomeInstall();
    void finishHomeInstall(bool rebuildDashboard);

    // --- Quorvane's newest release and its update (services/quorvane_update.cpp) ---------
    LatestVersionCheck* latestCheck = nullptr;
    // The proxy npm uses for its registry as last found (after each detection, by the doctor),
    // empty when it goes directly or nobody asked yet: a failed run's connection at that address
    // is the proxy not answering.
    std::string npmProxy;
    QString quorvaneLatest; // the newest published version, from the last look-up that answered
    void lookUpLatest();    // after a detection: asks the registry npm uses, when Quorvane is installed
    QString offeredUpdate() const; // the newer version to offer, or empty
    void startQuorvaneUpdate();    // installs the offered version on the home page's runner
    QWidget* buildUpdateOffer(bool dashboard); // "有新版本 v…" with its button, or null

    // --- dashboard (pages/dashboard/) ----------------------------------------------------
    bool envRefreshing = false; // the "刷新" detection is under way
    std::shared_ptr<DoctorState> doctor; // the environment doctor's rows and runs, made on first use
    QWidget* buildDashboard();

    // --- models page and provider dialogs (pages/models/) --------------------------------
    bool modelsFetching = false; // the page's model listing is under way
    QPointer<QPushButton> modelsRefreshBtn; // of the models page as it stands
    QWidget* buildModels();
    QWidget* buildProviderCard(const std::string& name, const ProviderConfig& pc, const std::string& primaryModel);
    void showAddProviderDialog();
    void showEditProviderDialog(const std::string& name, const ProviderConfig& pc);

    // --- skills and channels (pages/skills.cpp, pages/channels.cpp) ----------------------
    QWidget* buildSkills();
    QWidget* buildSkillRow(int index, const QString& name, const QString& description, bool installed);
    QWidget* buildChannels();
    QWidget* buildChannelRow(int index);

    // --- settings (pages/settings/; the services in services/window_services.cpp) --------
    // The registry speed test belongs to the window, not the page: a rebuilt page shows its
    // results and its log lines are written even when the page is gone.
    RegistrySpeedTest* speedTest = nullptr;
    NpmRegistry* registry = nullptr; // npm's registry as the page shows it
    NpmRegistry* npmRegistry();      // made on first use
    bool registryAskedAtStart = false; // the start-up query stands for the first page build's
    void askRegistryAtStart();
    RegistrySpeedTest* speedTester(); // made on first use
    void startSpeedTest();
    void showSpeedTest(); // the settings page, where the registries are timed
    QWidget* buildSettings();
    QWidget* buildAboutCard();
    QWidget* buildConfigDirCard();
    QWidget* buildMirrorCard();
};

// Gives `window` the main window's title and size, builds the whole interface into it and
// returns the state record. The window is not shown yet.
// With deferHiddenPages the pages other than home and logs are left for buildDeferredPages.
std::unique_ptr<UI> buildMainWindow(QApplication* app, QWidget* window, AppConfig cfg, EnvStatus env,
                                    bool deferHiddenPages = false);

// The window's first size: 1440 x 820, or what the screen's free area (`available`, without the
// window frame) leaves when that is smaller.
QSize startSize(QSize available);

// Runs `step` once the window's first paint has finished, or after two seconds if no paint comes
// (a window started minimised is not drawn until it is restored).
void afterFirstPaint(QWidget* window, std::function<void()> step);

// Start-up: runs the detection beside the event loop and hands its result to the UI thread.
void startDetection(UI& ui);

// The whole program: the steps from creating the application to the end of the event loop.
int runApplication(int argc, char** argv);

// Converts between the core's UTF-8 texts and Qt's.
inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string ss(const QString& s) { return s.toStdString(); }

} // namespace qv
