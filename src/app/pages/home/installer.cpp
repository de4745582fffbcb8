// The home page's runs, the one-click install and the update of Quorvane: one hidden program
// (PowerShell or npm) started beside the event loop, two output readers and a waiter.
#include "pages/dashboard/doctor.h"
#include "pages/dashboard/script_actions.h"
#include "pages/home/home_log_view.h"
#include "pages/home/home_run.h"
#include "services/background.h"
#include "ui.h"
#include "widgets/widgets.h"

#include "core/checks/doctor.h"
#include "core/install/installer.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <vector>

namespace qv {
namespace {

// What the background tasks of one run share. Lines wait here until the UI thread takes them,
// so a fast script costs a few hand-overs per batch instead of one per line and the event loop
// stays responsive.
struct Run {
    Run(UI* ui_, std::uint64_t id_, std::string updateTo_, std::shared_ptr<Child> child_, QWidget* window_)
        : ui(ui_), id(id_), update(!updateTo_.empty()), updateTo(std::move(updateTo_)), child(std::move(child_)), window(window_)
    {
    }

    UI* ui;
    const std::uint64_t id;
    const bool update; // npm install of a newer Quorvane rather than the one-click install
    const std::string updateTo; // the version the update asks for
    const std::shared_ptr<Child> child;
    QPointer<QWidget> window; // read on the UI thread only: a gone window means a gone UI

    std::mutex mu;
    std::deque<QString> pending;
    bool drainQueued = false;
    std::condition_variable readersCv;
    int readersDone = 0;
};

// What a run shows: the one-click install, or an update of Quorvane through npm.
struct RunTexts {
    bool update = false;
    QString cancelled, ended, endedToast, failedPrefix, failedToast;
};

RunTexts runTexts(bool update)
{
    if (!update)
        return {false, QStringLiteral("[首页] 安装已取消"), QStringLiteral("[首页] 脚本已结束"), QStringLiteral("安装完成"),
                QStringLiteral("[错误] 脚本退出码非 0: "), QStringLiteral("安装失败")};
    return {true, QStringLiteral("[首页] 更新已取消"), QStringLiteral("[首页] 更新已结束"), QStringLiteral("更新完成"),
            QStringLiteral("[错误] npm 退出码非 0: "), QStringLiteral("更新失败")};
}

std::function<void()>& startGate()
{
    static std::function<void()> gate;
    return gate;
}

// Lines are applied for at most this long per turn of the event loop.
constexpr std::chrono::milliseconds kDrainBudget{8};
constexpr std::size_t kDrainBatch = 64;
// After PowerShell exits, how long the readers may still drain what is left in the pipes before
// the read ends are closed under processes it left running.
constexpr std::chrono::milliseconds kDrainAfterExit{500};

bool current(const std::shared_ptr<Run>& run) { return run->window && run->ui->homeRunId == run->id; }

// UI thread. Applies queued lines of the run for up to the budget; true when none are left.
bool applyLines(const std::shared_ptr<Run>& run)
{
    UI& ui = *run->ui;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        std::deque<QString> batch;
        {
            std::lock_guard<std::mutex> lock(run->mu);
            if (run->pending.empty()) return true;
            const auto n = std::min<std::size_t>(kDrainBatch, run->pending.size());
            auto cut = run->pending.begin() + static_cast<std::ptrdiff_t>(n);
            batch.assign(std::make_move_iterator(run->pending.begin()), std::make_move_iterator(cut));
            run->pending.erase(run->pending.begin(), cut);
        }
        for (QString& line : batch) ui.homeLogLines.append(std::move(line));
        ui.rebuildHomeLog();
        if (clock.elapsed() >= kDrainBudget.count()) {
            std::lock_guard<std::mutex> lock(run->mu);
            return run->pending.empty();
        }
    }
}

// UI thread. Shows what the readers queued, yielding to the event loop between slices.
void drainLines(const std::shared_ptr<Run>& run)
{
    if (!current(run)) {
        std::lock_guard<std::mutex> lock(run->mu);
        run->pending.clear();
        run->drainQueued = false;
        return;
    }
    if (applyLines(run)) {
        std::lock_guard<std::mutex> lock(run->mu);
        if (run->pending.empty()) {
            run->drainQueued = false;
            return;
        }
    }
    postToUi([run] { drainLines(run); });
}

// Background. Queues one line of the run and makes sure a drain is on its way.
void handOver(const std::shared_ptr<Run>& run, QString line)
{
    std::lock_guard<std::mutex> lock(run->mu);
    run->pending.push_back(std::move(line));
    if (!run->drainQueued) {
        run->drainQueued = true;
        postToUi([run] { drainLines(run); });
    }
}

// Background, one per output stream.
void streamHomePipe(std::shared_ptr<Run> run, PipeReader* stream, QString prefix)
{
    LineReader reader(*stream);
    std::string line;
    Error err;
    while (reader.next(line, err)) handOver(run, prefix + QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    // "file already closed": the waiter closed the pipe after PowerShell exited.
    if (err && err.text().find("file already closed") == std::string::npos) {
        handOver(run, QStringLiteral("[错误] 读取脚本输出失败: ") + qs(err.text()));
        // Nothing more is shown, but the pipe is still emptied: a script whose writes found it
        // full would otherwise block for ever and the run would never end.
        std::vector<char> sink(64 * 1024);
        Error ignored;
        while (stream->read(sink.data(), sink.size(), ignored) > 0) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(run->mu);
        ++run->readersDone;
    }
    run->readersCv.notify_all();
}

std::vector<std::string> utf8Lines(const QStringList& lines)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines) out.push_back(ss(line));
    return out;
}

// UI thread: a run that ended badly, its failure texts and, where it is known, why.
void failed(const std::shared_ptr<Run>& run, const QString& viewLine, const QString& logReason,
            std::optional<FailureReason> known = std::nullopt)
{
    UI& ui = *run->ui;
    const RunTexts texts = runTexts(run->update);
    const QStringList output = ui.homeLogLines;
    ui.appendHomeLog(viewLine);
    if (texts.update) ui.appendLog(QStringLiteral("[更新] 更新失败: ") + logReason);
    ui.explainHomeFailure(known ? known : explainFailure(utf8Lines(output), ui.npmProxy), texts.update);
    ui.showToast(texts.failedToast);
    ui.finishHomeInstall(texts.update);
}

// UI thread, after a run that ended well: Quorvane must now answer with a real version, the one
// asked for by an update; an empty answer is a broken or missing installation, not a success.
void confirmInstalled(const std::shared_ptr<Run>& run)
{
    UI& ui = *run->ui;
    const RunTexts texts = runTexts(run->update);
    const EnvStatus& env = ui.envStatus;
    const bool working = env.QuorvaneInstalled && !env.QuorvaneVersion.empty();
    const QString version = QStringLiteral("v") + qs(env.QuorvaneVersion);
    if (working && (!run->update || env.QuorvaneVersion == run->updateTo)) {
        if (run->update) ui.appendLog(QStringLiteral("[更新] 更新完成，当前版本 ") + version);
        else ui.minimizeWindow();
        ui.showToast(texts.endedToast);
        ui.finishHomeInstall(true);
        return;
    }
    if (!run->update) {
        failed(run, QStringLiteral("[错误] 脚本已结束，但检测不到可用的 Quorvane（读不到它的版本号）"),
               QString(), notWorkingAfterRun());
        return;
    }
    const QString found = working ? version : QStringLiteral("检测不到可用的 Quorvane");
    failed(run, QStringLiteral("[错误] npm 已结束，但更新后的版本不是 v%1：%2").arg(qs(run->updateTo), found),
           QStringLiteral("更新后的版本不是 v%1（%2）").arg(qs(run->updateTo), found), notWorkingAfterRun());
}

// UI thread: the end report of a run.
void endReport(const std::shared_ptr<Run>& run, const Error& result)
{
    // A newer run began: this one's end must neither end nor write into it.
    if (!current(run)) return;
    // Its last lines come first; the drain shows them a slice per turn of the event loop.
    {
        std::lock_guard<std::mutex> lock(run->mu);
        if (!run->pending.empty() || run->drainQueued) {
            postToUi([run, result] { endReport(run, result); });
            return;
        }
    }
    UI& ui = *run->ui;
    const RunTexts texts = runTexts(run->update);
    if (ui.homeInstallCancelled) {
        ui.appendHomeLog(texts.cancelled);
        if (texts.update) ui.appendLog(QStringLiteral("[更新] 更新已取消"));
        ui.homeInstallCancelled = false;
        ui.finishHomeInstall(texts.update);
    } else if (!result && npmFilesNotWritten(utf8Lines(ui.homeLogLines))) {
        // npm says a package's files could not be written and may still exit with 0.
        failed(run,
               texts.update ? QStringLiteral("[错误] npm 没能写入 Quorvane 的全部文件，更新不完整")
                            : QStringLiteral("[错误] npm 没能写入 Quorvane 的全部文件，安装不完整"),
               QStringLiteral("npm 没能写入 Quorvane 的全部文件"));
    } else if (!result) {
        ui.appendHomeLog(texts.ended);
        // The program has ended, so "停止" has nothing left to stop; the run ends when the
        // detection beside the event loop has answered and shows a working Quorvane.
        ui.homeInstallCmd.reset();
        showBusy(ui.homeStopBtn, true);
        // What the script installed is on the stored Path only.
        followStoredPath();
        runInBackground(
            ui.window, [] { return CheckEnvironment(); },
            [run](EnvStatus env) {
                if (!current(run)) return;
                run->ui->takeDetection(std::move(env));
                confirmInstalled(run);
                run->ui->lookUpLatest();
            });
    } else {
        failed(run, texts.failedPrefix + qs(result.text()), qs(result.text()));
    }
}

// Background. The run ends when PowerShell exits, whatever it left running.
void waitHomeInstall(std::shared_ptr<Run> run)
{
    Error result = run->child->wait();
    {
        std::unique_lock<std::mutex> lock(run->mu);
        run->readersCv.wait_for(lock, kDrainAfterExit, [&] { return run->readersDone == 2; });
    }
    run->child->closeReadEnds();
    postToUi([run, result] { endReport(run, result); });
}

// One run at a time: the buttons that start one wait from a start to the end of its run.
void setRunButtonsBusy(UI& ui, bool busy)
{
    showBusy(ui.homeInstallBtn, busy);
    showBusy(ui.homeUpdateBtn, busy);
    showBusy(ui.dashUpdateBtn, busy);
    // A stopped run ends late: what began meanwhile keeps its buttons.
    if (!busy) ui.applyOperationState();
}

// UI thread: the program has been started, or could not be.
void started(const std::shared_ptr<Run>& run, const QString& program, const Error& e)
{
    if (!run->window) {
        // The window is gone; a started program is read to its end all the same, as before.
        if (e) return;
    } else {
        UI& ui = *run->ui;
        ui.homeStarting = false;
        if (e) {
            setRunButtonsBusy(ui, false);
            ui.endOperation(run->update ? Operation::Update : Operation::Install);
            ui.appendHomeLog(QStringLiteral("[错误] 启动 ") + program + QStringLiteral(" 失败: ") + qs(e.text()));
            ui.appendLog(QStringLiteral("[首页] 启动失败: ") + qs(e.text()));
            ui.explainHomeFailure(explainFailure(e.text(), ui.npmProxy), run->update);
            ui.homeUpdateTo.clear();
            ui.showToast(QStringLiteral("启动失败"));
            if (ui.homeFailure) { // for its notice
                ui.rebuild(Page::Home);
                if (run->update) ui.rebuild(Page::Dashboard);
            }
            return;
        }
        ui.homeKeepOnTopPreScript = ui.homeKeepOnTop;
        ui.homeKeepOnTopChanged = false;
        // The installer's window stays on top while it runs; an update leaves the switch alone.
        if (!run->update) ui.homeKeepOnTop = true;
        ui.setWindowTopMost(ui.homeKeepOnTop);
        ui.homeInstalling = true;
        ui.homeInstallCmd = run->child;
        ui.appendHomeLog(run->update ? QStringLiteral("[首页] npm 已启动，正在更新 Quorvane...")
                                     : QStringLiteral("[首页] powershell 已启动，正在下载并执行脚本..."));
        ui.rebuild(Page::Home);
    }
    startBackground([run, pipe = &run->child->stdoutPipe()] { streamHomePipe(run, pipe, QString()); });
    startBackground([run, pipe = &run->child->stderrPipe()] { streamHomePipe(run, pipe, QStringLiteral("[stderr] ")); });
    startBackground([run] { waitHomeInstall(run); });
    if (run->window)
        run->ui->appendLog(run->update ? QStringLiteral("[更新] npm 已在后台运行，输出已显示在首页")
                                       : QStringLiteral("[首页] 脚本已在后台运行，输出已显示在首页"));
}

// UI thread. Prepares the run and starts its program beside the event loop: on Windows a start
// can take seconds (Wine waits for the child to initialise, an antivirus scan may hold it).
void startHomeRun(UI& ui, const std::string& program, const Args& args, const QString& prepare, const QString& userLog)
{
    const bool update = !ui.homeUpdateTo.empty();
    // Steps of earlier runs still on their way are dropped from here on; so is the report of a
    // stopped run, whose cancelled mark must not end this one.
    const std::uint64_t runId = ++ui.homeRunId;
    ui.homeInstallCancelled = false;
    if (ui.homeFailure) {
        // The last run's notice goes with its output.
        ui.homeFailure.reset();
        ui.rebuild(Page::Home);
        if (ui.homeFailureForUpdate) {
            if (ui.selectedIndex == pageIndex(Page::Dashboard)) ui.rebuild(Page::Dashboard);
            else ui.markStale(Page::Dashboard);
        }
    }

    ui.homeLogLines = QStringList{prepare};
    if (ui.homeLogWidget) ui.homeLogWidget->shownLines = -1;
    ui.rebuildHomeLog();
    ui.appendLog(userLog);

    std::shared_ptr<Child> child = newChild(program, args, Window::Hidden);
    const auto startFailed = [&ui, update](const QString& viewLine, const Error& e) {
        ui.appendHomeLog(viewLine + qs(e.text()));
        ui.appendLog(QStringLiteral("[首页] 启动失败: ") + qs(e.text()));
        ui.homeUpdateTo.clear();
        ui.endOperation(update ? Operation::Update : Operation::Install);
    };
    if (Error e = child->openStdoutPipe()) {
        startFailed(QStringLiteral("[错误] 无法获取 stdout 管道: "), e);
        ui.showToast(QStringLiteral("启动失败"));
        return;
    }
    if (Error e = child->openStderrPipe()) {
        startFailed(QStringLiteral("[错误] 无法获取 stderr 管道: "), e);
        ui.showToast(QStringLiteral("启动失败"));
        return;
    }

    ui.homeStarting = true;
    setRunButtonsBusy(ui, true);
    auto run = std::make_shared<Run>(&ui, runId, ui.homeUpdateTo, child, ui.window);
    startBackground([run, name = QString::fromStdString(program)] {
        if (const std::function<void()>& gate = startGate()) gate();
        Error e = run->child->start();
        postToUi([run, name, e] { started(run, name, e); });
    });
}

} // namespace

void setHomeRunStartGateForTest(std::function<void()> gate) { startGate() = std::move(gate); }

void UI::startHomeInstall()
{
    if (!beginOperation(Operation::Install)) return;
    homeUpdateTo.clear();
    startHomeRun(*this, "powershell", homeInstallArgs(), QStringLiteral("[首页] 准备执行脚本: ") + qs(homeInstallScriptURL()),
                 QStringLiteral("[首页] 用户触发一键安装"));
}

void UI::startQuorvaneUpdate()
{
    const QString version = offeredUpdate();
    if (version.isEmpty() || !beginOperation(Operation::Update)) return;
    homeUpdateTo = version.toStdString();
    const std::string package = "quorvane@" + homeUpdateTo;
    startHomeRun(*this, "npm", {"install", "-g", package}, QStringLiteral("[首页] 准备更新: npm install -g ") + qs(package),
                 QStringLiteral("[更新] 开始更新 Quorvane 到 v") + version);
}

void UI::explainHomeFailure(const std::optional<FailureReason>& reason, bool update)
{
    if (!reason) return;
    const QString cause = QStringLiteral("[原因] ") + qs(reason->cause);
    const QString advice = QStringLiteral("[建议] ") + qs(reason->advice);
    homeLogLines << cause << advice;
    rebuildHomeLog();
    appendLog(cause);
    appendLog(advice);
    // The pages show it once they are built again, as the run's end does.
    homeFailure = reason;
    homeFailureForUpdate = update;
    homeFailureVersion = update ? homeUpdateTo : std::string();
}

void UI::applyHomeRemedy()
{
    if (!homeFailure) return;
    const Remedy remedy = homeFailure->remedy;
    appendLog(QStringLiteral("[操作] ") + qs(remedyLabel(remedy)));
    switch (remedy) {
    case Remedy::SpeedTest:
        showSpeedTest();
        break;
    case Remedy::Doctor:
        switchPage(Page::Dashboard);
        startDoctor(*this);
        break;
    case Remedy::PortableNode:
        switchPage(Page::Dashboard);
        runScriptAction(*this, nodeInstallAction());
        break;
    case Remedy::Retry:
        // The output shows on the home page; the dashboard's notice offers this too.
        if (operationRefused()) break;
        switchPage(Page::Home);
        // The update is offered again while the version it asked for is not installed.
        if (homeFailureForUpdate) startQuorvaneUpdate();
        else startHomeInstall();
        break;
    case Remedy::None:
        break;
    }
}

void UI::stopHomeInstall()
{
    if (!homeInstalling || !homeInstallCmd) return;
    appendHomeLog(QStringLiteral("[首页] 用户请求停止..."));
    appendLog(homeUpdateTo.empty() ? QStringLiteral("[首页] 用户终止了安装脚本") : QStringLiteral("[更新] 用户终止了更新"));
    homeInstallCancelled = true;
    // The whole tree: an npm install the script started must not go on changing the machine
    // while the page reports the run as ended.
    if (Error e = homeInstallCmd->terminateTree())
        homeLogLines.append(QStringLiteral("[错误] 终止进程失败: ") + qs(e.text()));
    else
        homeLogLines.append(QStringLiteral("[首页] 进程已终止"));
    rebuildHomeLog();
    finishHomeInstall(false);
}

void UI::finishHomeInstall(bool rebuildDashboard)
{
    if (!homeKeepOnTopChanged) homeKeepOnTop = homeKeepOnTopPreScript;
    setWindowTopMost(homeKeepOnTop);
    homeInstalling = false;
    homeInstallCmd.reset();
    const Operation op = homeUpdateTo.empty() ? Operation::Install : Operation::Update;
    homeUpdateTo.clear();
    setRunButtonsBusy(*this, false);
    endOperation(op);
    rebuild(Page::Home);
    if (rebuildDashboard) rebuild(Page::Dashboard);
}

} // namespace qv
