// The dashboard's environment doctor driven as a user would: fake programs on a private PATH,
// the stored Path values in the sandbox's stand-in, npm's registry a local server.
#include "doctor_fakes.h"
#include "fake_registry.h"
#include "pages/dashboard/dashboard.h"
#include "services/npm_route.h"
#include "pages/dashboard/doctor.h"
#include "testsupport.h"
#include "theme/theme.h"

#include "core/common/version.h"
#include "core/system/stored_env.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

using namespace qv;
using namespace qv::test;
using TestShell = qv::test::Shell; // qv::Shell names a PowerShell

namespace {

// Limit in milliseconds for polls that depend on fake programs or the local registry. It is used
// up only when a test fails.
constexpr int kWait = 20000;

// Null until a diagnosis has been started, since the page shows a hint instead of rows before
// that.
QWidget* row(const TestShell& shell, const QString& key)
{
    return shell.find<QWidget>(Page::Dashboard, QStringLiteral("doctor_") + key);
}

// A missing row and a missing label both read as an empty string, so the result can be polled
// while the page is being built or replaced.
QString part(const TestShell& shell, const QString& key, const QString& name)
{
    QWidget* r = row(shell, key);
    QLabel* l = r ? r->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}

// The text is 通过, 警告 or 失败 once a check has ended, and 检测中... while it runs.
QString stateOf(const TestShell& shell, const QString& key) { return part(shell, key, QStringLiteral("state")); }

// Null also when the row exists but offers no fix, which the tests use to check that no button is
// shown.
QPushButton* fixOf(const TestShell& shell, const QString& key)
{
    QWidget* r = row(shell, key);
    return r ? r->findChild<QPushButton*>(QStringLiteral("fixBtn")) : nullptr;
}

// Looked up on each use, as a rebuild of the page replaces the button.
QPushButton* runButton(const TestShell& shell) { return shell.find<QPushButton>(Page::Dashboard, QStringLiteral("doctorRunBtn")); }

// Searches the whole log since the Shell was created, so a test that repeats an action has to
// compare with an earlier count.
QStringList linesWith(const TestShell& shell, const QString& start)
{
    QStringList out;
    for (const QString& l : shell.ui->logLines)
        if (l.startsWith(start)) out << l;
    return out;
}

// Stays true after the first completed run, so it can only be used to wait for that one; diagnose
// counts the lines instead.
bool finished(const TestShell& shell) { return !linesWith(shell, QStringLiteral("[检测] 环境诊断完成")).isEmpty(); }

// Runs the doctor and waits for every row.
void diagnose(TestShell& shell)
{
    // Counted before the click, so a second diagnosis in the same test waits for its own closing
    // line and not for the earlier one.
    const qsizetype before = linesWith(shell, QStringLiteral("[检测] 环境诊断完成")).size();
    runButton(shell)->click();
    QTRY_COMPARE_WITH_TIMEOUT(linesWith(shell, QStringLiteral("[检测] 环境诊断完成")).size(), before + 1, kWait);
    // The button is polled separately, because it may become usable a little after the closing
    // line.
    QTRY_VERIFY(runButton(shell)->isEnabled());
}

const QStringList kRows = {QStringLiteral("node"),       QStringLiteral("npmPath"),
                           QStringLiteral("quorvane"),   QStringLiteral("powershellPolicy"),
                           QStringLiteral("pwshPolicy"), QStringLiteral("proxy"),
                           QStringLiteral("registry")};

} // namespace

class DoctorTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeRegistry> registry_;

private slots:
    void initTestCase()
    {
        setSystemProxyForTest(QString());
        registry_ = std::make_unique<FakeRegistry>(FakeRegistry::Mode::Answer);
    }

    // Background work left by one test must end before the next one sets up its own machine.
    void cleanup() { waitIdle(); }

    // Rows come in as their checks end, while the window keeps answering; a rebuilt page keeps
    // what was found, and a second click while running starts nothing.
    void rowsArriveAsTheirChecksEnd()
    {
        Sandbox box;
        DoctorMachine m(box);
        m.setRegistry(registry_->url().toString());
        TestShell shell; // start-up asks pwsh for npm's registry and waits for the answer
        m.hold(QStringLiteral("pwsh"));
        QVERIFY(shell.find<QLabel>(Page::Dashboard, QStringLiteral("doctorHint")));
        QVERIFY(!row(shell, QStringLiteral("node")));

        runButton(shell)->click();
        QCOMPARE(shell.ui->logLines.last(), QStringLiteral("[检测] 开始环境诊断（7 项）"));
        QVERIFY(!runButton(shell)->isEnabled());
        QCOMPARE(stateOf(shell, QStringLiteral("pwshPolicy")), QStringLiteral("检测中..."));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(shell, QStringLiteral("node")), QStringLiteral("通过"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(shell, QStringLiteral("registry")), QStringLiteral("通过"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(shell, QStringLiteral("powershellPolicy")), QStringLiteral("通过"), kWait);
        QCOMPARE(stateOf(shell, QStringLiteral("pwshPolicy")), QStringLiteral("检测中..."));
        QVERIFY(!finished(shell));

        startDoctor(*shell.ui); // a second start while running
        shell.ui->rebuild(Page::Dashboard);
        QVERIFY(!runButton(shell)->isEnabled());
        QCOMPARE(stateOf(shell, QStringLiteral("node")), QStringLiteral("通过"));
        QCOMPARE(stateOf(shell, QStringLiteral("pwshPolicy")), QStringLiteral("检测中..."));

        m.release(QStringLiteral("pwsh"));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(shell, QStringLiteral("pwshPolicy")), QStringLiteral("通过"), kWait);
        QTRY_VERIFY(finished(shell));
        QVERIFY(runButton(shell)->isEnabled());
        for (const QString& key : kRows) QCOMPARE(stateOf(shell, key), QStringLiteral("通过"));
        QCOMPARE(shell.ui->logLines.last(), QStringLiteral("[检测] 环境诊断完成：通过 7 项，警告 0 项，失败 0 项"));
        QCOMPARE(linesWith(shell, QStringLiteral("[检测] 开始环境诊断")).size(), 1);
        QCOMPARE(slowCallsOf(box, QStringLiteral("node -v")), 1);
        // One [检测] line per row, each with its state and sentence.
        QCOMPARE(linesWith(shell, QStringLiteral("[检测] Node.js 版本：通过 — 新终端使用的 Node.js v22.19.0")).size(), 1);
        QCOMPARE(linesWith(shell, QStringLiteral("[检测] npm 源：通过 — npm 源 ") + registry_->url().toString()).size(), 1);
        QCOMPARE(linesWith(shell, QStringLiteral("[检测] ")).size(), 1 + kRows.size() + 1);
    }

    void rowsShowWhatIsWrongAndOfferTheirFix_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("fix");
        // An empty fix column means that the row shows no button.
        QTest::newRow("old node first") << "oldNode" << "node" << "失败" << "低于 Quorvane 需要的 22.19"
                                        << "安装便携版Node.js";
        // The same broken machine appears twice, once for each of the two rows it affects.
        QTest::newRow("global folder only in the stale PATH")
            << "stalePath" << "npmPath" << "失败" << "不在保存的 Path 中" << "加入用户 Path";
        QTest::newRow("quorvane only in the stale PATH")
            << "stalePath" << "quorvane" << "警告" << "新打开的终端找不到它" << "";
        QTest::newRow("pwsh restricted") << "restricted" << "pwshPolicy" << "警告" << "Restricted"
                                         << "设为 RemoteSigned";
        QTest::newRow("registry refuses") << "refused" << "registry" << "失败" << "连接被拒绝" << "前往测速";
        QTest::newRow("registry setting not an address")
            << "notUrl" << "registry" << "失败" << "不是有效的网址" << "前往测速";
    }
    void rowsShowWhatIsWrongAndOfferTheirFix()
    {
        QFETCH(QString, broken);
        QFETCH(QString, key);
        QFETCH(QString, state);
        QFETCH(QString, said);
        QFETCH(QString, fix);
        Sandbox box;
        // The machine starts out healthy, and each branch below breaks one thing, which is what
        // makes the count of complaining rows meaningful.
        DoctorMachine m(box);
        m.setRegistry(registry_->url().toString());
        FakeRegistry refusing(FakeRegistry::Mode::Refused);
        if (broken == QLatin1String("oldNode")) {
            // Both folders are stored, and the old one is expected to win: the folder given as the
            // second value is searched before those in the first. 18.20.4 is below the needed
            // 22.19 even though v22.19.0 is also present.
            m.addNode(box.path(QStringLiteral("old-node")), QStringLiteral("v18.20.4"));
            m.setStored(box.bin() + QLatin1Char(':') + m.globalBin(), box.path(QStringLiteral("old-node")));
        } else if (broken == QLatin1String("stalePath")) {
            // The stored Path lacks npm's global folder while this process's own PATH has it.
            // Programs that are already running find Quorvane, new terminals do not.
            m.setStored(box.bin());
            setEnv("PATH", getEnv("PATH").value_or("") + ":" + ss(m.globalBin()));
        } else if (broken == QLatin1String("restricted")) {
            m.setPolicy(QStringLiteral("pwsh"), QStringLiteral("Restricted"));
        } else if (broken == QLatin1String("refused")) {
            m.setRegistry(refusing.url().toString());
        } else if (broken == QLatin1String("notUrl")) {
            // A bare host name without a scheme, which is not a complete web address.
            m.setRegistry(QStringLiteral("registry.example"));
        }
        TestShell shell;
        diagnose(shell);

        QCOMPARE(stateOf(shell, key), state);
        QVERIFY2(part(shell, key, QStringLiteral("summary")).contains(said), qPrintable(part(shell, key, QStringLiteral("summary"))));
        QPushButton* button = fixOf(shell, key);
        // A missing button is compared as an empty text, so one line covers rows with and without
        // a fix.
        QCOMPARE(button ? button->text() : QString(), fix);
        // The table holds just failures and warnings, so two colours are enough.
        const QColor expected = state == QStringLiteral("失败") ? dangerColor : mildOrangeColor;
        QCOMPARE(row(shell, key)->findChild<QLabel*>(QStringLiteral("state"))->property("fixedColor").value<QColor>(),
                 expected);
        // Only the broken row complains; the ones it takes along are listed above.
        int bad = 0;
        // Each comparison adds 0 or 1, giving the number of rows that did not pass.
        for (const QString& k : kRows) bad += stateOf(shell, k) != QStringLiteral("通过");
        // The stale PATH affects npmPath and quorvane, the other cases a single row.
        QCOMPARE(bad, broken == QLatin1String("stalePath") ? 2 : 1);
        if (broken == QLatin1String("oldNode")) {
            // Both nodes with their folders, and which one a new terminal uses.
            const QString details = part(shell, key, QStringLiteral("details"));
            QVERIFY2(details.contains(box.path(QStringLiteral("old-node")) + QStringLiteral("：v18.20.4（新终端使用这一个）")),
                     qPrintable(details));
            QVERIFY2(details.contains(box.bin() + QStringLiteral("：v22.19.0")), qPrintable(details));
        }
    }

    // The Path fix says exactly what it changes; accepted, it appends the folder to the stored
    // user Path, tells running programs and checks the rows again; refused, nothing changes.
    void pathFixOnlyAfterConfirmation_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void pathFixOnlyAfterConfirmation()
    {
        QFETCH(bool, yes);
        Sandbox box;
        DoctorMachine m(box);
        m.setRegistry(registry_->url().toString());
        // The reference names a variable that does not exist. It shows whether the fix writes the
        // stored text back as it was or an expanded form of it.
        m.setStored(box.bin() + QStringLiteral(":%QV_NO_SUCH_VAR%"));
        // The global folder is reachable for this process only, so the row fails and offers to add
        // the folder.
        setEnv("PATH", getEnv("PATH").value_or("") + ":" + ss(m.globalBin()));
        // The raw stored bytes, to prove later that a refusal wrote nothing at all.
        const QByteArray before = m.storedBytes();
        TestShell shell;
        diagnose(shell);
        QCOMPARE(stateOf(shell, QStringLiteral("npmPath")), QStringLiteral("失败"));
        const qsizetype logged = shell.ui->logLines.size();

        Confirm confirm(yes);
        fixOf(shell, QStringLiteral("npmPath"))->click();
        QCOMPARE(confirm.asked.size(), 1);
        // Confirm records title and message as one string with a bar between them. The question
        // has to name both the place that changes and the exact folder.
        QVERIFY2(confirm.asked[0].startsWith(QStringLiteral("确认修复|在用户环境变量 Path（HKEY_CURRENT_USER\\Environment）末尾追加一项：") +
                                             m.globalBin() + QStringLiteral("。")),
                 qPrintable(confirm.asked[0]));
        // The value type belongs in the question too, because entries with %NAME% are expanded
        // only in a value of this type.
        QVERIFY(confirm.asked[0].contains(QStringLiteral("REG_EXPAND_SZ")));

        // Refused: after a fixed wait the stored bytes, the broadcasts, the log and the row are
        // all as before, and the button can be used again.
        if (!yes) {
            QTest::qWait(200);
            waitIdle();
            QCOMPARE(m.storedBytes(), before);
            QVERIFY(m.broadcasts().isEmpty());
            QCOMPARE(shell.ui->logLines.size(), logged);
            QCOMPARE(stateOf(shell, QStringLiteral("npmPath")), QStringLiteral("失败"));
            QVERIFY(fixOf(shell, QStringLiteral("npmPath"))->isEnabled());
            return;
        }
        // No new diagnosis is started here; the fix itself has the affected rows checked again.
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(shell, QStringLiteral("npmPath")), QStringLiteral("通过"), kWait);
        // Quorvane lives in the same global folder, so its warning goes away with the one fix.
        QCOMPARE(stateOf(shell, QStringLiteral("quorvane")), QStringLiteral("通过"));
        // A row that passes has nothing left to offer.
        QVERIFY(!fixOf(shell, QStringLiteral("npmPath")));
        // The old entries byte for byte (the unexpanded reference too), the folder once at the end.
        QCOMPARE(m.storedUser().value(QStringLiteral("value")).toString(),
                 box.bin() + QStringLiteral(":%QV_NO_SUCH_VAR%:") + m.globalBin());
        QCOMPARE(m.storedUser().value(QStringLiteral("type")).toString(), QStringLiteral("REG_EXPAND_SZ"));
        // One line means one broadcast, so that programs already running learn about the changed
        // variable.
        QCOMPARE(m.broadcasts(), QByteArray("Environment\n"));
        const QStringList added = shell.ui->logLines.mid(logged);
        // At least the announcement, the result and the new check. Only the position of the
        // announcement is fixed; the others are looked up anywhere in the tail.
        QVERIFY2(added.size() >= 3, qPrintable(added.join(QLatin1Char('\n'))));
        QVERIFY(added[0].startsWith(QStringLiteral("[操作] 修复“npm 全局目录在 Path 中”：在用户环境变量 Path")));
        QVERIFY(added.contains(QStringLiteral("[操作] 已把 ") + m.globalBin() + QStringLiteral(" 加入用户 Path，新打开的终端生效。")));
        QVERIFY(added.filter(QStringLiteral("[检测] npm 全局目录在 Path 中：通过")).size() == 1);
    }

    // The execution policy fix, where it takes and where a Group Policy keeps the old one.
    void policyFix_data()
    {
        // The locked case is a command that runs but leaves the effective policy as it was.
        QTest::addColumn<bool>("locked");
        QTest::newRow("takes") << false;
        QTest::newRow("group policy keeps it") << true;
    }
    void policyFix()
    {
        QFETCH(bool, locked);
        Sandbox box;
        DoctorMachine m(box);
        m.setRegistry(registry_->url().toString());
        // AllSigned leads to a warning and a fix in the row. Only Windows PowerShell is changed,
        // so the other shell's row should stay as it is.
        m.setPolicy(QStringLiteral("powershell"), QStringLiteral("AllSigned"));
        if (locked) m.lockPolicy(QStringLiteral("powershell"));
        TestShell shell;
        diagnose(shell);
        QCOMPARE(stateOf(shell, QStringLiteral("powershellPolicy")), QStringLiteral("警告"));

        Confirm confirm(true);
        fixOf(shell, QStringLiteral("powershellPolicy"))->click();
        // value(0) gives an empty string if no question was asked, so the check fails without
        // reading past the end of the list.
        QVERIFY(confirm.asked.value(0).contains(
            QStringLiteral("Windows PowerShell 的执行策略设为 RemoteSigned（Set-ExecutionPolicy -Scope CurrentUser RemoteSigned）")));
        // Its row is checked again after the change, and the button is no longer busy.
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(shell, QStringLiteral("[检测] Windows PowerShell 执行策略")).size(), 2, kWait);
        // The lambda runs again on each poll. When the policy changed the button is gone; when it
        // is locked the button has to come back enabled.
        QTRY_VERIFY([&] {
            QPushButton* b = fixOf(shell, QStringLiteral("powershellPolicy"));
            return !b || b->isEnabled();
        }());
        // Collects each recorded call that sets a policy, whichever shell received it, so the
        // comparison below also proves that pwsh got none.
        QStringList sets;
        for (const QString& line : QString::fromUtf8(readFile(box.path(QStringLiteral("calls.log")))).split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("Set-ExecutionPolicy"))) sets << line;
        // The CurrentUser scope needs no administrator rights, and -Force keeps PowerShell from
        // asking a question that nobody would answer.
        QCOMPARE(sets, QStringList{QStringLiteral("powershell -NoProfile -Command Set-ExecutionPolicy -Scope CurrentUser "
                                                  "-ExecutionPolicy RemoteSigned -Force")});
        // PowerShell 7 is left alone.
        QCOMPARE(stateOf(shell, QStringLiteral("pwshPolicy")), QStringLiteral("通过"));
        if (locked) {
            QCOMPARE(stateOf(shell, QStringLiteral("powershellPolicy")), QStringLiteral("警告"));
            // The command's own success is not taken as proof: the error names the policy that is
            // still in effect, AllSigned.
            QCOMPARE(linesWith(shell, QStringLiteral("[错误] 修复失败：Windows PowerShell 的执行策略没有改变（生效的策略仍是 AllSigned")).size(), 1);
            QVERIFY(fixOf(shell, QStringLiteral("powershellPolicy"))->isEnabled());
        } else {
            QCOMPARE(stateOf(shell, QStringLiteral("powershellPolicy")), QStringLiteral("通过"));
            QCOMPARE(linesWith(shell, QStringLiteral("[操作] 已为当前用户把 Windows PowerShell 的执行策略设为 RemoteSigned。")).size(), 1);
        }
    }

    // An old node is fixed by the dashboard's own portable installation, after the question.
    void portableNodeFixRunsTheInstallerScript_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void portableNodeFixRunsTheInstallerScript()
    {
        QFETCH(bool, yes);
        Sandbox box;
        // Keeps the installer script inside the sandbox instead of the machine's temp folder.
        TempFolder temp(box);
        DoctorMachine m(box);
        m.setRegistry(registry_->url().toString());
        // Puts v20.11.1 in place of the good version in the same folder, so no newer Node.js is
        // left to be found.
        m.addNode(box.bin(), QStringLiteral("v20.11.1"));
        TestShell shell;
        diagnose(shell);
        QCOMPARE(stateOf(shell, QStringLiteral("node")), QStringLiteral("失败"));

        Confirm confirm(yes);
        fixOf(shell, QStringLiteral("node"))->click();
        // A single question, although the fix goes through the dashboard's own installation
        // action. Its text names that button.
        QCOMPARE(confirm.asked.size(), 1);
        QVERIFY(confirm.asked[0].contains(QStringLiteral("脚本安装便携版Node.js(镜像源)")));
        if (yes) {
            // This fake pwsh is not held, so the window ends by itself and the refresh follows.
            QTRY_COMPARE_WITH_TIMEOUT(shell.ui->logLines.last(), QStringLiteral("[提示] 脚本执行完毕，环境状态已刷新"), kWait);
            QVERIFY(shell.ui->logLines.contains(QStringLiteral("[操作] 启动 Node.js 镜像源安装脚本...")));
            QCOMPARE(slowCallsOf(box, QStringLiteral("pwsh -NoExit")), 1);
        } else {
            // Refused: neither a window nor a log line may appear, and that can only be checked
            // after a fixed wait.
            QTest::qWait(200);
            QCOMPARE(slowCallsOf(box, QStringLiteral("pwsh -NoExit")), 0);
            QVERIFY(linesWith(shell, QStringLiteral("[操作]")).isEmpty());
        }
        // The refresh may still have work under way, and it has to end while the sandbox and the
        // machine exist; cleanup would wait only after they are destroyed.
        waitIdle();
    }

    // npm's own proxy that does not answer (a proxy tool closed since): the proxy row fails,
    // naming it without its password, and its fix removes it from npm's settings after the
    // question; the new diagnosis that follows finds npm going directly. The registry row does not
    // send the user to the speed test, which cannot help behind such a proxy.
    void deadNpmProxyIsNamedAndRemoved()
    {
        Sandbox box;
        DoctorMachine m(box);
        m.setRegistry(registry_->url().toString());
        FakeRegistry closed(FakeRegistry::Mode::Refused);
        const QString port = QString::number(closed.url().port());
        m.setNpmProxy(QStringLiteral("https-proxy"), QStringLiteral("http://me:s3cret@127.0.0.1:") + port);
        TestShell shell;
        diagnose(shell);
        QCOMPARE(stateOf(shell, QStringLiteral("proxy")), QStringLiteral("失败"));
        const QString summary = part(shell, QStringLiteral("proxy"), QStringLiteral("summary"));
        QVERIFY2(summary.contains(QStringLiteral("http://me:***@127.0.0.1:") + port) &&
                     summary.contains(QStringLiteral("npm 设置 https-proxy")),
                 qPrintable(summary));
        QCOMPARE(stateOf(shell, QStringLiteral("registry")), QStringLiteral("失败"));
        const QString registryRow = part(shell, QStringLiteral("registry"), QStringLiteral("summary"));
        QVERIFY2(registryRow.contains(QStringLiteral("见“网络代理”一项")), qPrintable(registryRow));
        QVERIFY(!fixOf(shell, QStringLiteral("registry")));
        for (const QString& line : shell.ui->logLines) QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
        // A failed install's refused connection at that address is the proxy's, not the registry's.
        QCOMPARE(shell.ui->npmProxy, ss(QStringLiteral("http://me:s3cret@127.0.0.1:") + port));

        Confirm confirm(true);
        QPushButton* fix = fixOf(shell, QStringLiteral("proxy"));
        QVERIFY(fix);
        QCOMPARE(fix->text(), QStringLiteral("移除 npm 的代理"));
        fix->click();
        QCOMPARE(confirm.asked.size(), 1);
        QVERIFY2(confirm.asked[0].contains(QStringLiteral("npm config delete https-proxy")) &&
                     !confirm.asked[0].contains(QStringLiteral("s3cret")),
                 qPrintable(confirm.asked[0]));
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(shell, QStringLiteral("[检测] 环境诊断完成")).size(), 2, kWait);
        QCOMPARE(m.npmProxy(QStringLiteral("https-proxy")), QString());
        QCOMPARE(stateOf(shell, QStringLiteral("proxy")), QStringLiteral("通过"));
        QVERIFY(part(shell, QStringLiteral("proxy"), QStringLiteral("summary")).contains(QStringLiteral("直接访问")));
        QCOMPARE(stateOf(shell, QStringLiteral("registry")), QStringLiteral("通过"));
        QCOMPARE(shell.ui->npmProxy, std::string());
    }

    // npm goes directly, the registry does not answer that way but does through the system's
    // proxy (which npm ignores): the row fails and its fix points npm's settings at that proxy.
    void onlyTheSystemProxyReachesTheRegistry()
    {
        Sandbox box;
        DoctorMachine m(box);
        FakeRegistry unreachable(FakeRegistry::Mode::Refused);
        m.setRegistry(unreachable.url().toString());
        // A SOCKS5 proxy that opens every tunnel onto a registry that answers.
        FakeRegistry behindProxy(FakeRegistry::Mode::Answer);
        const QString system = QStringLiteral("socks5://127.0.0.1:%1").arg(behindProxy.proxy().port());
        setSystemProxyForTest(system);
        TestShell shell;
        diagnose(shell);
        setSystemProxyForTest(QString());
        QCOMPARE(stateOf(shell, QStringLiteral("proxy")), QStringLiteral("失败"));
        QVERIFY2(part(shell, QStringLiteral("proxy"), QStringLiteral("summary")).contains(system),
                 qPrintable(part(shell, QStringLiteral("proxy"), QStringLiteral("summary"))));
        QCOMPARE(stateOf(shell, QStringLiteral("registry")), QStringLiteral("失败"));

        Confirm confirm(true);
        QPushButton* fix = fixOf(shell, QStringLiteral("proxy"));
        QVERIFY(fix);
        QCOMPARE(fix->text(), QStringLiteral("让 npm 使用系统代理"));
        fix->click();
        QVERIFY2(confirm.asked.value(0).contains(QStringLiteral("npm config set proxy ") + system),
                 qPrintable(confirm.asked.value(0)));
        QTRY_COMPARE_WITH_TIMEOUT(m.npmProxy(QStringLiteral("https-proxy")), system, kWait);
        QCOMPARE(m.npmProxy(QStringLiteral("proxy")), system);
        // The diagnosis that follows goes through npm's new proxy: both rows pass.
        QTRY_COMPARE_WITH_TIMEOUT(linesWith(shell, QStringLiteral("[检测] 环境诊断完成")).size(), 2, kWait);
        QCOMPARE(stateOf(shell, QStringLiteral("proxy")), QStringLiteral("通过"));
        QCOMPARE(stateOf(shell, QStringLiteral("registry")), QStringLiteral("通过"));
    }

    // Without Node.js the node and npm rows both fail for the one reason: one installation
    // button, on the first of them; the registry row cannot blame the registry.
    void noNodeOffersThePortableInstallationOnce()
    {
        Sandbox box;
        DoctorMachine m(box);
        // Both removals are verified, since a leftover fake would make the rows pass for the wrong
        // reason.
        QVERIFY(QFile::remove(QDir(box.bin()).filePath(QStringLiteral("node"))));
        QVERIFY(QFile::remove(QDir(box.bin()).filePath(QStringLiteral("npm"))));
        // This program's own PATH is the last resort for npm: only the fakes and the two tools
        // they use, so that no real npm of this machine is found instead.
        const QString tools = box.path(QStringLiteral("tools"));
        QDir().mkpath(tools);
        // findExecutable searches the current PATH, so the links have to be made before PATH is
        // narrowed below.
        for (const QString& tool : {QStringLiteral("sleep"), QStringLiteral("cat")})
            QVERIFY(QFile::link(QStandardPaths::findExecutable(tool), QDir(tools).filePath(tool)));
        setEnv("PATH", ss(box.bin() + QLatin1Char(':') + tools));
        TestShell shell;
        diagnose(shell);
        // Three rows fail for one cause, and the checks below allow an installation button on the
        // first of them alone.
        for (const QString& key : {QStringLiteral("node"), QStringLiteral("npmPath"), QStringLiteral("registry")})
            QCOMPARE(stateOf(shell, key), QStringLiteral("失败"));
        QCOMPARE(fixOf(shell, QStringLiteral("node"))->text(), QStringLiteral("安装便携版Node.js"));
        QVERIFY(!fixOf(shell, QStringLiteral("npmPath")));
        QVERIFY(!fixOf(shell, QStringLiteral("registry")));
        // The summary has to name npm as the missing part, not report a connection problem with
        // the registry.
        QVERIFY(part(shell, QStringLiteral("registry"), QStringLiteral("summary")).startsWith(QStringLiteral("没有找到 npm")));
    }

    // A registry holding only some packages answers 404 for the usual probe: it passes when it
    // serves Quorvane, and fails when it does not.
    void registryWithoutTheProbePackage_data()
    {
        // Paths the fake registry answers with 404; it serves the rest normally.
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("lastPath");
        // The first request for /is-number fails, the second for /quorvane succeeds, and that
        // decides the state.
        QTest::newRow("serves quorvane") << QStringList {QStringLiteral("/is-number")} << QStringLiteral("通过")
                                         << QStringLiteral("/quorvane");
        QTest::newRow("lacks quorvane too") << QStringList {QStringLiteral("/is-number"), QStringLiteral("/quorvane")}
                                            << QStringLiteral("失败") << QStringLiteral("/quorvane");
    }
    void registryWithoutTheProbePackage()
    {
        QFETCH(QStringList, missing);
        QFETCH(QString, state);
        QFETCH(QString, lastPath);
        Sandbox box;
        DoctorMachine m(box);
        FakeRegistry privateOne(FakeRegistry::Mode::Answer);
        privateOne.setMissing(missing);
        m.setRegistry(privateOne.url().toString());
        TestShell shell;
        diagnose(shell);
        QCOMPARE(stateOf(shell, QStringLiteral("registry")), state);
        // The last requested path is /quorvane in both cases, which proves that the second request
        // was made and that the result does not rest on the first answer.
        QCOMPARE(privateOne.lastPath(), lastPath);
        if (state == QStringLiteral("失败"))
            QVERIFY(part(shell, QStringLiteral("registry"), QStringLiteral("summary")).contains(QStringLiteral("HTTP 404")));
    }

    void speedTestPointerOpensTheSettingsPage()
    {
        Sandbox box;
        DoctorMachine m(box);
        // Answers 404 to both packages, so the row fails and points to the speed test.
        FakeRegistry failing(FakeRegistry::Mode::NotFound);
        m.setRegistry(failing.url().toString());
        TestShell shell;
        diagnose(shell);
        QVERIFY(part(shell, QStringLiteral("registry"), QStringLiteral("summary")).contains(QStringLiteral("HTTP 404")));
        // No confirmation handler is set: this button just leads to another page and changes
        // nothing on the machine.
        fixOf(shell, QStringLiteral("registry"))->click();
        QCOMPARE(shell.ui->content->currentIndex(), pageIndex(Page::Settings));
    }

    // The report holds every part a supporter needs and nothing secret: not a value of the
    // assistant's configuration file, nor of the manager's own, nor a key-like log text.
    void reportHasEveryPartAndNoSecret()
    {
        Sandbox box;
        DoctorMachine m(box);
        m.setRegistry(registry_->url().toString());
        m.setPolicy(QStringLiteral("pwsh"), QStringLiteral("Restricted"));
        // Short plain values that no pattern would catch: only knowing them masks them.
        const QString providerKey = QStringLiteral("kiwi-plain-77");
        const QString pluginValue = QStringLiteral("walnut-quiet-13");
        const QString managerKey = QStringLiteral("mango-plain-21");
        const QString patterned = QStringLiteral("sk-live0123456789abcdefXYZ");
        QDir().mkpath(QDir(box.profile()).filePath(QStringLiteral(".quorvane")));
        QFile cfg(QDir(box.profile()).filePath(QStringLiteral(".quorvane/quorvane.json")));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        const QJsonObject provider{{QStringLiteral("apiKey"), providerKey}, {QStringLiteral("baseUrl"), QStringLiteral("https://x.example/v1")}};
        const QJsonObject plugin{{QStringLiteral("enabled"), true},
                                 {QStringLiteral("config"), QJsonObject{{QStringLiteral("appSecretRef"), pluginValue}}}};
        cfg.write(QJsonDocument(QJsonObject{
                                    {QStringLiteral("models"),
                                     QJsonObject{{QStringLiteral("providers"), QJsonObject{{QStringLiteral("deepseek"), provider}}}}},
                                    {QStringLiteral("plugins"),
                                     QJsonObject{{QStringLiteral("entries"), QJsonObject{{QStringLiteral("feishu"), plugin}}}}},
                                })
                      .toJson());
        cfg.close();
        AppConfig manager = DefaultConfig();
        manager.Models = std::vector<ModelProvider>{{"mine", "http://127.0.0.1:8000/v1", ss(managerKey), "openai-completions", {}}};
        TestShell shell(manager);
        for (const QString& s : {providerKey, pluginValue, managerKey, patterned})
            shell.ui->appendLog(QStringLiteral("[模型] 连接测试使用 ") + s);
        diagnose(shell);

        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        shell.find<QPushButton>(Page::Dashboard, QStringLiteral("doctorCopyBtn"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->text() != QLatin1String("before"), kWait);
        const QString report = QGuiApplication::clipboard()->text();
        QCOMPARE(shell.ui->logLines.last(), QStringLiteral("[操作] 已复制诊断信息到剪贴板"));

        for (const QString& s : {providerKey, pluginValue, managerKey, patterned})
            QVERIFY2(!report.contains(s), qPrintable(s));
        const QStringList parts = {
            QStringLiteral("程序版本：" QV_VERSION),
            QStringLiteral("系统版本：") + qs(osVersionText()),
            QStringLiteral("[通过] Node.js 版本：新终端使用的 Node.js v22.19.0"),
            QStringLiteral("[通过] npm 全局目录在 Path 中"),
            QStringLiteral("[通过] 新终端中的 Quorvane"),
            QStringLiteral("[通过] Windows PowerShell 执行策略"),
            QStringLiteral("[警告] PowerShell 7 执行策略"),
            QStringLiteral("可用的修复：为当前用户把 PowerShell 7 的执行策略设为 RemoteSigned"),
            QStringLiteral("== npm 源 ==\n当前源：") + registry_->url().toString() + QStringLiteral("\n[通过] npm 源 "),
            QStringLiteral("== 活动日志 ==\n"),
            QStringLiteral("[检测] 环境诊断完成：通过 6 项，警告 1 项，失败 0 项"),
            QStringLiteral("[模型] 连接测试使用 ***"),
        };
        for (const QString& p : parts) QVERIFY2(report.contains(p), qPrintable(p + QStringLiteral("\n---\n") + report));
    }

    // Rows diagnosed before the environment changed are marked as from before, in the section
    // and in the report; a detection that finds the same leaves them current, a new run makes
    // them current again.
    void rowsMarkedOutdatedOnceTheEnvironmentChanges()
    {
        Sandbox box;
        DoctorMachine m(box);
        m.setRegistry(registry_->url().toString());
        TestShell shell;
        // The rows are compared with a detected environment, so a first detection has to be
        // complete before the test goes on.
        startDetection(*shell.ui);
        QTRY_VERIFY_WITH_TIMEOUT(shell.ui->envReady, kWait);
        shell.ui->switchPage(Page::Dashboard);
        // Null while the rows count as current. It is looked up on each call because the page is
        // rebuilt in between.
        auto outdated = [&] { return shell.find<QLabel>(Page::Dashboard, QStringLiteral("doctorOutdated")); };
        // Counts exact log lines before and after the click, so repeated refreshes are told apart;
        // the wait at the end lets the page rebuilds follow.
        auto refresh = [&] {
            const qsizetype before = shell.ui->logLines.count(QStringLiteral("[检测] 环境状态已刷新"));
            shell.button(1, QStringLiteral("刷新"))->click();
            QTRY_COMPARE_WITH_TIMEOUT(shell.ui->logLines.count(QStringLiteral("[检测] 环境状态已刷新")), before + 1, kWait);
            waitIdle();
        };
        auto report = [&] {
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            shell.find<QPushButton>(Page::Dashboard, QStringLiteral("doctorCopyBtn"))->click();
            // The QTRY macros leave with a plain return, which does not fit a lambda that gives
            // back a string, hence qWaitFor. A timeout gives an empty report.
            if (!QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() != QLatin1String("before"); }, kWait))
                return QString();
            return QGuiApplication::clipboard()->text();
        };
        const QString notice = QStringLiteral("以下为上次诊断结果（环境已变化，请重新诊断）");

        // 刷新 follows the stored Path, which the start-up's PATH lacked: that finds Quorvane.
        refresh();
        QCOMPARE(shell.ui->envStatus.QuorvaneVersion, std::string("1.2.3"));
        diagnose(shell);
        // Detecting the same versions again must not mark the rows, or a plain refresh would make
        // the diagnosis look old.
        refresh(); // the same machine
        QVERIFY(!outdated());
        // Also rules out the empty string of a timeout, for which the next check would pass
        // without proving anything.
        QVERIFY(report().startsWith(QStringLiteral("Quorvane")));
        QVERIFY(!report().contains(notice));
        QCOMPARE(stateOf(shell, QStringLiteral("node")), QStringLiteral("通过"));

        m.addNode(box.bin(), QStringLiteral("v24.1.0")); // Node.js updated since the diagnosis
        refresh();
        // Polled, because the mark can appear a moment after the refresh has been logged.
        QTRY_VERIFY(outdated());
        QCOMPARE(outdated()->text(), notice);
        // The change is logged once, not again for each row.
        QCOMPARE(linesWith(shell, QStringLiteral("[检测] 环境已变化")).size(), 1);
        // The rows stay readable, greyed, and offer nothing that was meant for the old machine.
        QCOMPARE(stateOf(shell, QStringLiteral("node")), QStringLiteral("通过"));
        // Read from the palette, not from the "fixedColor" property, as it is the colour on
        // display that has to turn grey.
        auto* nodeState = row(shell, QStringLiteral("node"))->findChild<QLabel*>(QStringLiteral("state"));
        QCOMPARE(nodeState->palette().color(QPalette::WindowText), textSecondaryLight);
        // The notice belongs directly below the section heading and above the rows, so a reader
        // meets it before the old results.
        QVERIFY(report().contains(QStringLiteral("== 环境诊断 ==\n") + notice + QStringLiteral("\n[通过] Node.js 版本")));
        shell.ui->rebuild(Page::Dashboard); // a rebuilt page keeps the mark
        QVERIFY(outdated());

        diagnose(shell);
        // A new run both removes the mark and brings in the new version, v24.1.0.
        QVERIFY(!outdated());
        QCOMPARE(stateOf(shell, QStringLiteral("node")), QStringLiteral("通过"));
        QVERIFY(part(shell, QStringLiteral("node"), QStringLiteral("summary")).contains(QStringLiteral("v24.1.0")));
        QVERIFY(!report().contains(notice));
        // The comparison now has to be with the machine of the second diagnosis; measured against
        // the first, the rows would be marked again.
        refresh(); // the machine as diagnosed
        QVERIFY(!outdated());
    }

private:
    // The fakes write one line per call into calls.log, program name first, so a prefix such as
    // "node -v" selects both program and arguments.
    static int slowCallsOf(const Sandbox& box, const QString& prefix)
    {
        int n = 0;
        for (const QString& line : QString::fromUtf8(readFile(box.path(QStringLiteral("calls.log")))).split(QLatin1Char('\n')))
            n += line.startsWith(prefix);
        // Adds 1 for a match and 0 otherwise; the empty string after the last newline matches no
        // prefix used here.
        return n;
    }
    // A log that does not exist yet reads as empty, which gives the right count of zero when no
    // fake was called.
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

QTEST_MAIN(DoctorTest)
#include "doctor_test.moc"
