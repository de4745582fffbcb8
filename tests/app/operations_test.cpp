// One operation that changes the machine at a time: while one runs, every other button that would
// start one is refused with the reason and starts nothing; once it ends, however it ends, they work.
#include "doctor_fakes.h"
#include "fake_registry.h"
#include "pages/dashboard/dashboard.h"
#include "services/npm_route.h"
#include "testsupport.h"
#include "widgets/notice.h"

#include <QLabel>
#include <QtTest>

using namespace qv;
using namespace qv::test;
using TestShell = qv::test::Shell;

namespace {

// Freezes an operation midway by making its fake programs wait on a file, then checks what the
// other buttons do meanwhile and after it. Machine puts the fakes in a sandbox and logs what they
// run; start presses a button and returns once its program shows up in that log; buttonOf looks
// the widget up afresh by key each time, because rebuilt pages have new ones. The hold must be in
// place before a button is pressed, and the run released or stopped before a test waits for
// busyWith to empty.
constexpr int kWait = 20000;

struct Starter {
    const char* key;
    Operation op;
};
// Every button that starts an operation, and which one it starts.
constexpr Starter kStarters[] = {
    {"install", Operation::Install},        {"homeUpdate", Operation::Update},   {"dashUpdate", Operation::Update},
    {"nodeScript", Operation::NodeScript},  {"removal", Operation::Removal},     {"pathFix", Operation::PathFix},
    {"policyFix", Operation::PolicyFix},    {"portableFix", Operation::NodeScript},
};

// Linear search of kStarters. A key missing from it aborts the whole run, so a misspelt data row
// cannot pass as some other operation.
Operation operationOf(const QString& key)
{
    for (const Starter& s : kStarters)
        if (key == QLatin1String(s.key)) return s.op;
    qFatal("unknown button %s", qPrintable(key));
    return Operation::Install;
}

QString busyText(Operation op)
{
    switch (op) {
    case Operation::Install: return QStringLiteral("正在安装 Quorvane，请稍候");
    case Operation::Update: return QStringLiteral("正在更新 Quorvane，请稍候");
    // Their window stays open once the script is done: closing it is what lets the user go on.
    case Operation::NodeScript: return QStringLiteral("便携版 Node.js 安装脚本的 PowerShell 窗口仍开着，脚本结束后关闭该窗口即可继续");
    case Operation::Removal: return QStringLiteral("卸载脚本的 PowerShell 窗口仍开着，脚本结束后关闭该窗口即可继续");
    case Operation::PathFix: return QStringLiteral("正在修改用户 Path，请稍候");
    case Operation::ProxyFix: return QStringLiteral("正在修改 npm 的代理设置，请稍候");
    case Operation::PolicyFix: break;
    }
    return QStringLiteral("正在设置执行策略，请稍候");
}

// The line beside the buttons as the page stands: its text while shown, else empty.
QString hintOn(const TestShell& shell, Page page)
{
    QWidget* line = shell.find<QWidget>(page, QStringLiteral("scriptWindowHint"));
    return line && line->isVisibleTo(shell.page(page)) ? hintLabel(line)->text() : QString();
}

// Gives null both when the row is absent and when the row has no fix button, as can happen while
// it is being checked again. Callers have to test for it.
QPushButton* fixOf(const TestShell& shell, const char* row)
{
    QWidget* r = shell.find<QWidget>(Page::Dashboard, QStringLiteral("doctor_") + QLatin1String(row));
    return r ? r->findChild<QPushButton*>(QStringLiteral("fixBtn")) : nullptr;
}

// Null means the button is not on the page at the moment. A key that matches none of the tests
// falls through to the node row, which is where portableFix lives, so a new key needs its own line
// here.
QPushButton* buttonOf(const TestShell& shell, const QString& key)
{
    if (key == QLatin1String("install")) return shell.find<QPushButton>(Page::Home, QStringLiteral("installBtn"));
    if (key == QLatin1String("homeUpdate")) return shell.find<QPushButton>(Page::Home, QStringLiteral("updateBtn"));
    if (key == QLatin1String("dashUpdate")) {
        QWidget* row = shell.find<QWidget>(Page::Dashboard, QStringLiteral("row_quorvane"));
        return row ? row->findChild<QPushButton*>(QStringLiteral("updateBtn")) : nullptr;
    }
    if (key == QLatin1String("nodeScript")) return shell.button(Page::Dashboard, QStringLiteral("脚本安装便携版Node.js(镜像源)"));
    if (key == QLatin1String("removal"))
        return shell.button(Page::Dashboard, QStringLiteral("彻底卸载Quorvane(同时清理便携Node.js)"));
    if (key == QLatin1String("pathFix")) return fixOf(shell, "npmPath");
    if (key == QLatin1String("policyFix")) return fixOf(shell, "powershellPolicy");
    return fixOf(shell, "node");
}

// A machine with all three fixes on offer and Quorvane 1.2.3 installed, and the programs of the
// runs (the installer's PowerShell, npm install, a script's PowerShell window) held while the
// sandbox's "hold" file exists; they then end with the code in "rc".
class Machine {
public:
    explicit Machine(const Sandbox& box, const QUrl& registry) : box_(box), doctor_(box)
    {
        doctor_.setRegistry(registry.toString());
        doctor_.addNode(box.bin(), QStringLiteral("v20.11.1"));
        doctor_.setPolicy(QStringLiteral("powershell"), QStringLiteral("AllSigned"));
        // npm's global folder only in this program's own PATH, not in the stored one.
        QVERIFY(QFile::copy(QDir(doctor_.globalBin()).filePath(QStringLiteral("quorvane")),
                            QDir(box.bin()).filePath(QStringLiteral("quorvane"))));
        doctor_.setStored(box.bin());
        setEnv("PATH", getEnv("PATH").value_or("") + ":" + ss(doctor_.globalBin()));
        // These three calls come after the doctor's set-up because wrap renames its fakes. Each
        // pattern is for a shell case: the quoted part is matched literally, spaces included, and
        // the bare star takes the rest, so npm install -g x is held while npm config get registry
        // goes to the doctor's fake.
        wrap(QStringLiteral("powershell"), QStringLiteral("\"-NoProfile -ExecutionPolicy Bypass -Command \"*"));
        wrap(QStringLiteral("npm"), QStringLiteral("\"install -g \"*"));
        wrap(QStringLiteral("pwsh"), QStringLiteral("\"-NoExit \"*"));
        QDir().mkpath(box.path(QStringLiteral("tmp")));
    }

    void hold() const
    {
        QFile f(box_.path(QStringLiteral("hold")));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Held programs look for the file every 20 ms and go on soon after it is gone. Removing it
    // twice does no harm, which oneAtATime relies on when the run was already released.
    void release() const { QFile::remove(box_.path(QStringLiteral("hold"))); }
    // The wrapper reads the code only when its wait is over, so this can still change the outcome
    // of a run already held. Nothing sets it back: later held runs on the same machine fail as
    // well.
    void failRuns() const { box_.writeFakeFile(QStringLiteral("rc"), "1"); }
    void lockPolicy() const { doctor_.lockPolicy(QStringLiteral("powershell")); }
    // A held run leaves two lines, its command when it starts and its "ended" when it gets to the
    // end. No log yet counts as no calls.
    QStringList calls() const
    {
        QFile f(box_.path(QStringLiteral("calls.log")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QByteArray stored() const { return doctor_.storedBytes(); }
    QStringList scripts() const { return QDir(box_.path(QStringLiteral("tmp"))).entryList(QDir::Files); }

private:
    // The doctor's fake answers everything but the run, which the wrapper holds.
    void wrap(const QString& name, const QString& run) const
    {
        const QString bin = box_.bin();
        // The doctor's fake moves aside to name.doctor and the wrapper takes its name, so calls
        // that are not held can still be passed on to it.
        QVERIFY(QFile::rename(QDir(bin).filePath(name), QDir(bin).filePath(name + QStringLiteral(".doctor"))));
        // The wait gives up after 1500 rounds of 0.02 s, at least 30 seconds and so longer than
        // kWait, which keeps a forgotten hold from leaving programs behind for good. With no rc
        // file the exit code is 0. All six values go in through one arg call, so a percent sign
        // inside a path is not taken for another placeholder.
        box_.fake(name, QStringLiteral(R"sh(case "$*" in
  %1)
    echo "%2 $*" >> '%3'
    n=0; while [ -e '%4' ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n+1)); done
    echo "%2 ended" >> '%3'
    exit "$(cat '%5' 2>/dev/null || echo 0)" ;;
esac
exec '%6.doctor' "$@")sh")
                            .arg(run, name, box_.path(QStringLiteral("calls.log")), box_.path(QStringLiteral("hold")),
                                 QDir(box_.fakeDir()).filePath(QStringLiteral("rc")), QDir(bin).filePath(name)));
    }

    const Sandbox& box_;
    DoctorMachine doctor_;
};

// Quorvane 1.2.3 detected and 9.9.9 published: both pages offer the update.
void offerAnUpdate(TestShell& shell)
{
    shell.ui->envStatus.QuorvaneInstalled = true;
    shell.ui->envStatus.QuorvaneVersion = "1.2.3";
    shell.ui->envReady = true;
    shell.ui->quorvaneLatest = QStringLiteral("9.9.9");
    shell.ui->rebuild(Page::Home);
    shell.ui->rebuild(Page::Dashboard);
}

// Presses `key` and waits until its operation runs, held, with a program of its own started.
void start(TestShell& shell, const Machine& machine, const QString& key)
{
    // The log keeps the lines of earlier runs, so the wait below looks for growth past this size.
    const qsizetype calls = machine.calls().size();
    QPushButton* b = buttonOf(shell, key);
    QVERIFY2(b && b->isEnabled(), qPrintable(key));
    b->click();
    // Compared without waiting: the operation must be claimed before click returns, or a second
    // press could slip in between.
    QCOMPARE(shell.ui->busyWith, std::optional<Operation>(operationOf(key)));
    QTRY_VERIFY_WITH_TIMEOUT(machine.calls().size() > calls, kWait);
    if (operationOf(key) == Operation::Install || operationOf(key) == Operation::Update)
        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->homeInstalling, kWait);
}

} // namespace

class OperationsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeRegistry> registry_;

private slots:
    void initTestCase()
    {
        setSystemProxyForTest(QString());
        registry_ = std::make_unique<FakeRegistry>(FakeRegistry::Mode::Answer);
    }

    // Qt runs this after each data row, failed ones included, so leftover work does not run into
    // the next row.
    void cleanup() { waitIdle(); }

    void oneAtATime_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("ending"); // success, failure or stop
        QTest::addColumn<QString>("second"); // pressed once the first has ended
        const auto row = [](const char* first, const char* ending, const char* second) {
            QTest::addRow("%s, %s, then %s", first, ending, second)
                << QString::fromLatin1(first) << QString::fromLatin1(ending) << QString::fromLatin1(second);
        };
        row("install", "success", "removal");
        row("install", "stop", "homeUpdate");
        row("install", "failure", "pathFix");
        row("homeUpdate", "success", "nodeScript");
        row("dashUpdate", "stop", "install");
        row("homeUpdate", "failure", "policyFix");
        row("nodeScript", "success", "dashUpdate");
        row("removal", "success", "install");
        row("pathFix", "success", "removal");
        row("policyFix", "failure", "portableFix");
        row("portableFix", "success", "install");
    }
    void oneAtATime()
    {
        QFETCH(QString, first);
        QFETCH(QString, ending);
        QFETCH(QString, second);
        Sandbox box;
        Machine machine(box, registry_->url());
        TempFolder tmp(box);
        if (first == QLatin1String("policyFix") && ending == QLatin1String("failure")) machine.lockPolicy();
        TestShell shell;
        offerAnUpdate(shell);
        QWidget* run = shell.find<QPushButton>(Page::Dashboard, QStringLiteral("doctorRunBtn"));
        qobject_cast<QPushButton*>(run)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->logLines.filter(QStringLiteral("[检测] 环境诊断完成")).isEmpty(), kWait);
        for (const Starter& s : kStarters) QVERIFY2(buttonOf(shell, QLatin1String(s.key)), s.key);
        Confirm confirm;

        machine.hold();
        start(shell, machine, first);
        const QString reason = busyText(operationOf(first));
        // Only a script's window, which the user must close, is named by a line on the pages.
        const bool window = operationOf(first) == Operation::NodeScript || operationOf(first) == Operation::Removal;
        for (Page page : {Page::Home, Page::Dashboard}) QCOMPARE(hintOn(shell, page), window ? reason : QString());

        // Every button that would start one, the running one's own included: disabled, saying why;
        // pressed all the same, it starts nothing and says why.
        for (const Starter& s : kStarters) {
            const QString key = QLatin1String(s.key);
            QPushButton* b = buttonOf(shell, key);
            if (!b) continue; // the running fix's row is being checked again
            QVERIFY2(!b->isEnabled(), s.key);
            QCOMPARE(b->toolTip(), reason);
            const QStringList log = shell.ui->logLines;
            const QStringList home = shell.ui->homeLogLines;
            const QStringList calls = machine.calls();
            const QByteArray stored = machine.stored();
            const QStringList scripts = machine.scripts();
            const qsizetype asked = confirm.asked.size();
            const qsizetype toasts = shell.toastsShown().size();
            const int page = shell.ui->content->currentIndex();
            b->setEnabled(true);
            b->click();
            QTRY_COMPARE(shell.toastsShown().mid(toasts), QStringList{reason});
            QCOMPARE(shell.ui->busyWith, std::optional<Operation>(operationOf(first)));
            QCOMPARE(confirm.asked.size(), asked);
            QCOMPARE(shell.ui->content->currentIndex(), page);
            QTest::qWait(50);
            QCOMPARE(shell.ui->logLines, log);
            QCOMPARE(shell.ui->homeLogLines, home);
            QCOMPARE(machine.calls(), calls);
            QCOMPARE(machine.stored(), stored);
            QCOMPARE(machine.scripts(), scripts);
        }

        if (ending == QLatin1String("stop")) {
            shell.find<QPushButton>(Page::Home, QStringLiteral("stopBtn"))->click();
            QVERIFY(!shell.ui->busyWith);
        } else {
            if (ending == QLatin1String("failure")) machine.failRuns();
            machine.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->busyWith, kWait);
        waitIdle();
        machine.release();
        if (ending == QLatin1String("failure") && operationOf(first) != Operation::PolicyFix)
            QVERIFY(shell.toastsShown().contains(operationOf(first) == Operation::Install ? QStringLiteral("安装失败")
                                                                                           : QStringLiteral("更新失败")));
        // Back as they were, on the pages as they now stand.
        for (Page page : {Page::Home, Page::Dashboard}) QCOMPARE(hintOn(shell, page), QString());
        for (const Starter& s : kStarters) {
            QPushButton* b = buttonOf(shell, QLatin1String(s.key));
            if (!b) continue; // fixed, or the rows are from before the environment changed
            QVERIFY2(b->isEnabled(), s.key);
            QVERIFY2(b->toolTip().isEmpty(), s.key);
        }

        machine.failRuns(); // the second ends at once when released; how does not matter here
        machine.hold();
        start(shell, machine, second);
        machine.release();
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->busyWith, kWait);
    }

    // The end of a stopped run arrives after the stop: it must not end what began meanwhile.
    void lateEndOfAStoppedRunLeavesTheNextOne()
    {
        Sandbox box;
        Machine machine(box, registry_->url());
        TempFolder tmp(box);
        TestShell shell;
        offerAnUpdate(shell);
        machine.hold();
        start(shell, machine, QStringLiteral("install"));
        shell.find<QPushButton>(Page::Home, QStringLiteral("stopBtn"))->click();
        // Pressed with no wait after the stop, so the cancelled install still has its end to
        // report while the script runs.
        start(shell, machine, QStringLiteral("nodeScript"));
        // This line is the sign that the late end has been handled; before it, the checks that
        // follow would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->homeLogLines.contains(QStringLiteral("[首页] 安装已取消")), kWait);
        QCOMPARE(shell.ui->busyWith, std::optional<Operation>(Operation::NodeScript));
        for (const char* key : {"install", "homeUpdate", "dashUpdate"}) {
            QPushButton* b = buttonOf(shell, QLatin1String(key));
            QVERIFY2(b, key);
            QVERIFY2(!b->isEnabled(), key);
            QCOMPARE(b->toolTip(), busyText(Operation::NodeScript));
        }
        machine.release();
        QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->busyWith, kWait);
    }
};

QTEST_MAIN(OperationsTest)
#include "operations_test.moc"
