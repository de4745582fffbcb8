#pragma once
// The actions that wait for child processes, with fake programs that take their time: shared by
// the responsiveness test and the responsiveness benchmark.
#include "doctor_fakes.h"
#include "pages/dashboard/dashboard.h"
#include "services/npm_route.h"
#include "testsupport.h"

#include "pages/home/home_run.h"
#include "ui.h"
#include "widgets/toast.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>

#include <functional>

namespace qv::test {

// While the hold file exists the fake programs wait (at most half a minute, so that a build that
// freezes the window fails its checks instead of hanging).
class Hold {
public:
    explicit Hold(const Sandbox& box) : path_(box.path(QStringLiteral("hold"))) {}
    QString path() const { return path_; }
    void close() const
    {
        QFile f(path_);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    void open() const { QFile::remove(path_); }

private:
    QString path_;
};

// Seconds every fake program takes before it answers (besides any hold).
inline int& fakeDelay()
{
    static int seconds = 0;
    return seconds;
}

// A fake that records its arguments, takes its time, waits while held, then does `answer`.
inline void slowFake(const Sandbox& box, const Hold& hold, const QString& name, const QString& answer)
{
    box.fake(name, QStringLiteral(R"(echo "%1 $*" >> '%2'
sleep %5
n=0; while [ -e '%3' ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n+1)); done
echo "%1 ended" >> '%2'
%4)")
                       .arg(name, box.path(QStringLiteral("calls.log")), hold.path(), answer)
                       .arg(fakeDelay()));
}

// The recorded calls that begin with `prefix`.
inline QStringList slowCalls(const Sandbox& box, const QString& prefix)
{
    QFile f(box.path(QStringLiteral("calls.log")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(prefix)) out << line;
    return out;
}

inline QString lastToast(const Shell& shell)
{
    const auto toasts = shell.window->findChildren<Toast*>();
    return toasts.isEmpty() ? QString() : toasts.last()->text();
}

struct SlowAction {
    const char* name;
    EnvStatus env;
    // Fakes for the action; the start-up registry query is answered without a hold.
    std::function<void(const Sandbox&, const Hold&)> fakes;
    // Starts the action as a user would.
    std::function<void(Shell&)> start;
    // True once the waiting that matters has begun (null: as soon as `start` returns).
    std::function<bool(Shell&)> underWay;
    // The control that started it, as it stands now.
    std::function<QPushButton*(Shell&)> control;
    // How the first held program's call looks in the call log.
    QString call;
    // True once the action has shown its result.
    std::function<bool(Shell&)> done;
    // Rebuilds the page the action belongs to (null: it has no page of its own).
    std::function<void(Shell&)> rebuild;
    // The control goes with what it offered once the action is done (an update, once installed).
    bool controlGoes = false;
};

inline void registryFakes(const Sandbox& box, const Hold& hold)
{
    slowFake(box, hold, QStringLiteral("pwsh"),
             QStringLiteral(R"(case "$*" in
  *"config get"*) echo https://registry.example/ ;;
  *"config set"*) echo set-ok ;;
  *) echo "PowerShell 7.4.1" ;;
esac)"));
}

inline void detectionFakes(const Sandbox& box, const Hold& hold)
{
    registryFakes(box, hold);
    slowFake(box, hold, QStringLiteral("node"), QStringLiteral("echo v22.19.0"));
    slowFake(box, hold, QStringLiteral("npm"), QStringLiteral("echo 10.9.3"));
    slowFake(box, hold, QStringLiteral("quorvane"), QStringLiteral("echo 'Quorvane 1.2.3'"));
}

inline void listingFakes(const Sandbox& box, const Hold& hold)
{
    registryFakes(box, hold);
    slowFake(box, hold, QStringLiteral("quorvane"), QStringLiteral(R"(cat <<'EOF'
[{"key": "gpt-4o", "name": "GPT-4o"}, {"key": "gpt-4o-mini", "name": "GPT-4o mini"}]
EOF)"));
}

// A run's program that is slow to start, as on Windows: the start waits like a fake program
// (logged as "gate start" and "gate ended"). Only while this sandbox exists.
inline void slowStart(const Sandbox& box, const Hold& hold)
{
    const QString marker = box.path(QStringLiteral("slow-start"));
    QFile(marker).open(QIODevice::WriteOnly);
    const auto note = [log = box.path(QStringLiteral("calls.log"))](const char* line) {
        QFile f(log);
        if (f.open(QIODevice::Append)) f.write(QByteArray(line) + '\n');
    };
    setHomeRunStartGateForTest([note, marker, held = hold.path(), delay = fakeDelay()] {
        if (!QFile::exists(marker)) return;
        note("gate start");
        QThread::sleep(static_cast<unsigned long>(delay));
        for (int n = 0; QFile::exists(held) && n < 1500; ++n) QThread::msleep(20);
        note("gate ended");
    });
}

inline EnvStatus withQuorvane()
{
    EnvStatus env;
    env.NpmInstalled = true;
    env.NpmVersion = "10.9.3";
    env.QuorvaneInstalled = true;
    env.QuorvaneVersion = "1.2.3";
    return env;
}

inline QPushButton* dashboardUpdate(Shell& s)
{
    QWidget* row = s.find<QWidget>(1, QStringLiteral("row_quorvane"));
    return row ? row->findChild<QPushButton*>(QStringLiteral("updateBtn")) : nullptr;
}

// The doctor's programs, each taking its time; npm names a registry that refuses at once.
inline void doctorFakes(const Sandbox& box, const Hold&)
{
    DoctorMachine m(box, fakeDelay());
    setSystemProxyForTest(QString());
}

inline bool doctorFinished(Shell& s)
{
    return !s.ui->logLines.filter(QStringLiteral("[检测] 环境诊断完成")).isEmpty();
}

inline QPushButton* pageButton(Shell& s, int page, const char* name)
{
    return s.find<QPushButton>(page, QLatin1String(name));
}

inline QPushButton* dialogRefresh(Shell& s)
{
    auto* d = s.window->findChild<QDialog*>(QStringLiteral("addProviderDialog"));
    return d ? d->findChild<QPushButton*>(QStringLiteral("refreshModelsBtn")) : nullptr;
}

inline EnvStatus withNpm()
{
    EnvStatus env;
    env.NpmInstalled = true;
    env.NpmVersion = "10.9.3";
    return env;
}

inline const QList<SlowAction>& slowActions()
{
    static const QList<SlowAction> list = {
        {"dashboard refresh", {}, detectionFakes, [](Shell& s) { pageButton(s, 1, "envRefreshBtn")->click(); },
         nullptr, [](Shell& s) { return pageButton(s, 1, "envRefreshBtn"); }, QStringLiteral("pwsh --version"),
         [](Shell& s) { return s.ui->logLines.last() == QStringLiteral("[检测] 环境状态已刷新"); },
         [](Shell& s) { s.ui->rebuild(Page::Dashboard); }},
        {"registry refresh", {}, registryFakes, [](Shell& s) { pageButton(s, 6, "refreshBtn")->click(); }, nullptr,
         [](Shell& s) { return pageButton(s, 6, "refreshBtn"); },
         QStringLiteral("pwsh -NoProfile -Command npm config get"),
         [](Shell& s) { return pageButton(s, 6, "refreshBtn")->isEnabled(); },
         [](Shell& s) { s.ui->rebuild(Page::Settings); }},
        {"registry update", withNpm(), registryFakes,
         [](Shell& s) {
             s.find<QComboBox>(6, QStringLiteral("npmSelect"))->setCurrentIndex(2);
             pageButton(s, 6, "updateBtn")->click();
         },
         nullptr, [](Shell& s) { return pageButton(s, 6, "updateBtn"); },
         QStringLiteral("pwsh -NoProfile -Command npm config set"),
         [](Shell& s) { return lastToast(s) == QStringLiteral("✔ 已更新"); },
         [](Shell& s) { s.ui->rebuild(Page::Settings); }},
        {"models refresh", {}, listingFakes, [](Shell& s) { pageButton(s, 2, "refreshBtn")->click(); }, nullptr,
         [](Shell& s) { return pageButton(s, 2, "refreshBtn"); }, QStringLiteral("quorvane models"),
         [](Shell& s) { return s.ui->logLines.last() == QStringLiteral("[模型] 获取到 2 个可用模型"); },
         [](Shell& s) { s.ui->rebuild(Page::Models); }},
        {"provider dialog refresh", {}, listingFakes,
         [](Shell& s) {
             s.ui->showAddProviderDialog();
             auto* d = s.window->findChild<QDialog*>(QStringLiteral("addProviderDialog"));
             d->findChild<QComboBox*>(QStringLiteral("providerSelect"))->setCurrentIndex(0);
             dialogRefresh(s)->click();
         },
         nullptr, dialogRefresh, QStringLiteral("quorvane models"),
         [](Shell& s) { return s.ui->logLines.last() == QStringLiteral("[模型] 获取到 2 个模型"); }, nullptr},
        {"detection after an install", {},
         [](const Sandbox& box, const Hold& hold) {
             detectionFakes(box, hold);
             box.fake(QStringLiteral("powershell"), QStringLiteral("echo installed"));
         },
         [](Shell& s) {
             s.ui->envReady = true;
             s.ui->startHomeInstall();
         },
         // The script has ended; the run waits for the detection that confirms it.
         [](Shell& s) { return s.ui->homeInstalling && s.ui->homeLogLines.contains(QStringLiteral("[首页] 脚本已结束")); },
         [](Shell& s) { return pageButton(s, 0, "stopBtn"); }, QStringLiteral("pwsh --version"),
         [](Shell& s) { return !s.ui->homeStarting && !s.ui->homeInstalling; }, [](Shell& s) { s.ui->rebuild(Page::Home); }},
        {"install run start", {},
         [](const Sandbox& box, const Hold& hold) {
             registryFakes(box, hold);
             box.fake(QStringLiteral("powershell"), QStringLiteral("echo installed"));
             slowStart(box, hold);
         },
         [](Shell& s) {
             s.ui->envReady = true;
             s.ui->rebuild(Page::Home);
             pageButton(s, 0, "installBtn")->click();
         },
         [](Shell& s) { return s.ui->homeStarting; }, [](Shell& s) { return pageButton(s, 0, "installBtn"); },
         QStringLiteral("gate start"),
         [](Shell& s) { return s.ui->homeLogLines.contains(QStringLiteral("[首页] powershell 已启动，正在下载并执行脚本...")); },
         [](Shell& s) { s.ui->rebuild(Page::Home); }},
        {"Quorvane update", withQuorvane(),
         [](const Sandbox& box, const Hold& hold) {
             registryFakes(box, hold);
             slowFake(box, hold, QStringLiteral("npm"),
                      QStringLiteral(R"(case "$1" in install) echo "changed 1 package" ;; *) echo 10.9.3 ;; esac)"));
             box.fake(QStringLiteral("quorvane"), QStringLiteral("echo 'Quorvane 9.9.9'")); // as after the update
         },
         [](Shell& s) {
             s.ui->envReady = true;
             s.ui->quorvaneLatest = QStringLiteral("9.9.9");
             s.ui->rebuild(Page::Dashboard);
             dashboardUpdate(s)->click();
         },
         [](Shell& s) { return s.ui->homeInstalling; }, dashboardUpdate,
         QStringLiteral("npm install -g quorvane@9.9.9"),
         [](Shell& s) { return s.ui->logLines.last().startsWith(QStringLiteral("[更新] 更新完成")); },
         [](Shell& s) { s.ui->rebuild(Page::Dashboard); }, true},
        {"environment doctor", {}, doctorFakes, [](Shell& s) { pageButton(s, 1, "doctorRunBtn")->click(); }, nullptr,
         [](Shell& s) { return pageButton(s, 1, "doctorRunBtn"); }, QStringLiteral("node -v"), doctorFinished,
         [](Shell& s) { s.ui->rebuild(Page::Dashboard); }},
    };
    return list;
}

} // namespace qv::test
