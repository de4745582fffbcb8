// Settings page: About card, configuration folder, npm registry query and switch.
#include "services/npm_registry.h"
#include "testsupport.h"
#include "widgets/toast.h"

#include "core/common/urls.h"
#include "core/process/process.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QStandardPaths>
#include <QUrl>

using namespace qv;
using namespace qv::test;

namespace {

// Works the settings page, number 6 in the stack, and compares its labels, log lines, toasts and
// the commands it runs. Fake programs go into the sandbox before the Shell is built, because the
// page asks for the npm registry as it starts. fakePwsh notes each command in the file pwsh-calls,
// which pwshCalls reads back, so a test can tell a refused action from one that ran. Where a test
// wants the real npm, the same fake passes the command on to it with private settings.
QString u(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A file that cannot be opened reads as empty, so a test can poll for one that a program has yet
// to write, and no recorded calls gives an empty list.
QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Inside single quotes the shell treats only the closing quote specially, so each quote is written
// as close, escaped quote, reopen: it's becomes 'it'\''s'.
QString shQuote(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Every -Command text the fake pwsh got, in order, one per line.
QStringList pwshCalls(const Sandbox& box)
{
    return readText(box.path(QStringLiteral("pwsh-calls"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The fake records its command, insists on the argument shape, then runs `body`.
void fakePwsh(const Sandbox& box, const QString& body)
{
    // The command is noted before the arguments are checked, so a call of the wrong shape is still
    // on record when it ends with 64. The body is added after arg has run, which leaves percent
    // signs in it alone.
    box.fake(QStringLiteral("pwsh"),
             QStringLiteral("printf '%s\\n' \"$3\" >> %1\n"
                            "if [ \"$1\" != -NoProfile ] || [ \"$2\" != -Command ] || [ $# -ne 3 ]; then\n"
                            "  echo \"unexpected arguments: $*\" >&2; exit 64\nfi\n")
                     .arg(shQuote(box.path(QStringLiteral("pwsh-calls")))) +
                 body);
}

void noPwsh(const Sandbox& box)
{
    // Removing the fake is not enough where the machine has a PowerShell of its own; narrowing
    // PATH to the sandbox's folder hides that one too.
    QFile::remove(QDir(box.bin()).filePath(QStringLiteral("pwsh")));
    setEnv("PATH", ss(box.bin()));
}

// Takes the wording from the look-up itself, so it is meaningful only while the program really
// cannot be found: call it after PATH has been changed.
QString notFound(const char* name) { return qs(lookPath(name).err.text()); }

// The last of the window's toasts, or an empty string when there is none, which updateOutcome uses
// to expect no toast.
QString toastText(const Shell& shell)
{
    const auto toasts = shell.window->findChildren<Toast*>();
    return toasts.isEmpty() ? QString() : toasts.last()->text();
}


// Receives the URLs the page hands to the desktop.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Qt calls this by its name, given as "open" to setUrlHandler, so it has to stay a slot taking
    // one QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

    // Found before any sandbox replaces PATH.
    QString realNpm_;
    QString realNode_;

    // npm's commands reach the real npm client with private npm settings, through the real
    // PowerShell 7 where the tests have one, else through a shell reading the command's words.
    void realNpmPwsh(const Sandbox& box)
    {
        // Environment variables outrank npm's settings files, so an inherited registry would hide
        // what the test sets. The user and global files and the cache are moved into the sandbox,
        // which keeps the machine's own user and global settings from being read or changed.
        // Node's folder goes first in PATH.
        const QString npmEnv = QStringLiteral("unset npm_config_registry NPM_CONFIG_REGISTRY\n"
                                              "export NPM_CONFIG_USERCONFIG=%1 NPM_CONFIG_GLOBALCONFIG=%2\n"
                                              "export NPM_CONFIG_UPDATE_NOTIFIER=false NPM_CONFIG_CACHE=%3\n"
                                              "PATH=%4:\"$PATH\"\n")
                                   .arg(shQuote(box.path(QStringLiteral("npmrc"))),
                                        shQuote(box.path(QStringLiteral("global-npmrc"))),
                                        shQuote(box.path(QStringLiteral("npm-cache"))),
                                        shQuote(QFileInfo(realNode_).absolutePath()));
        // npm's script is run through node by full path; by name, the call would find this same
        // fake again.
        box.fake(QStringLiteral("npm"), npmEnv + QStringLiteral("exec %1 %2 \"$@\"").arg(shQuote(realNode_), shQuote(realNpm_)));
#ifdef QV_PWSH
        fakePwsh(box, QStringLiteral("exec %1 \"$@\"").arg(shQuote(QStringLiteral(QV_PWSH))));
#else
        // Parses the command text as shell words: npm config get registry becomes four words, the
        // first is checked and dropped, and the rest go to the npm fake above. Single quotes round
        // an address keep it one word.
        fakePwsh(box, QStringLiteral("eval \"set -- $3\"\n"
                                     "[ \"$1\" = npm ] || { echo \"not an npm command: $1\" >&2; exit 65; }\n"
                                     "shift\n"
                                     "exec npm \"$@\""));
#endif
    }

    void requireRealNpm()
    {
        if (realNpm_.isEmpty() || realNode_.isEmpty()) QSKIP("npm is not installed on this machine");
    }

    QComboBox* select(const Shell& shell) { return shell.find<QComboBox>(6, QStringLiteral("npmSelect")); }
    QLabel* current(const Shell& shell) { return shell.find<QLabel>(6, QStringLiteral("currentLabel")); }

private slots:
    void initTestCase()
    {
        realNpm_ = QStandardPaths::findExecutable(QStringLiteral("npm"));
        realNode_ = QStandardPaths::findExecutable(QStringLiteral("node"));
    }

    void aboutCard()
    {
        Sandbox box;
        Shell shell;
        QWidget* page = shell.page(6);
        QStringList texts;
        for (QLabel* l : page->findChildren<QLabel*>()) texts << l->text();
        for (const QString& t : {QStringLiteral("系统设置"), QStringLiteral("关于"), QStringLiteral("版本: v0.1.2"),
                                 QStringLiteral("Quorvane 环境助手 - 一键部署 AI 助手，无需手动配置环境"),
                                 QStringLiteral("配置目录"), QStringLiteral("npm 镜像源"), QStringLiteral("选择镜像源")})
            QVERIFY2(texts.contains(t), qPrintable(t));
        auto* builtWith = shell.find<QLabel>(6, QStringLiteral("builtWith"));
        QCOMPARE(builtWith->text(), QStringLiteral("基于 Qt GUI 框架构建"));
        QVERIFY(builtWith->font().italic());

        UrlSink sink;
        // Sends https links to the sink, so the click opens no browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
        const int logged = shell.ui->logLines.size();
        QPushButton* visit = shell.button(6, QStringLiteral("访问官网"));
        QCOMPARE(importanceOf(visit), Importance::High);
        visit->click();
        // Taken off again before the comparisons that follow, since a failing one returns at once
        // and would leave the handler pointing at a local object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(sink.opened, QList<QUrl>{QUrl(u(urls::toolkitProject))});
        QCOMPARE(shell.ui->logLines.size(), logged);
    }

    void configDirOpens_data()
    {
        QTest::addColumn<QString>("configDir"); // as the settings file holds it
        QTest::addColumn<QString>("profile");   // USERPROFILE; empty: the sandbox's
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder from the settings file") << QStringLiteral("D:\\我的 配置") << QString()
                                                       << QStringLiteral("D:\\我的 配置");
        QTest::newRow("empty: .quorvane in the profile") << QString() << QStringLiteral("C:\\Users\\测试 用户")
                                                         << QStringLiteral("C:\\Users\\测试 用户\\.quorvane");
        QTest::newRow("empty, profile with a trailing separator and slashes")
            << QString() << QStringLiteral("C:/Users/u/") << QStringLiteral("C:\\Users\\u\\.quorvane");
    }
    void configDirOpens()
    {
        QFETCH(QString, configDir);
        QFETCH(QString, profile);
        QFETCH(QString, expected);
        Sandbox box;
        const QString argsFile = box.path(QStringLiteral("explorer-args"));
        // Writes the argument count and then each argument, to a temporary name that is moved into
        // place, so the polling test cannot read half a file.
        box.fake(QStringLiteral("explorer"),
                 QStringLiteral("{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > %1.tmp; mv %1.tmp %1")
                     .arg(shQuote(argsFile)));
        if (!profile.isEmpty()) setEnv("USERPROFILE", ss(profile));
        AppConfig cfg = DefaultConfig();
        cfg.Settings.ConfigDir = ss(configDir);
        Shell shell(cfg);

        QCOMPARE(shell.find<QLabel>(6, QStringLiteral("configDirLabel"))->text(), QStringLiteral("配置目录: ") + expected);
        const int logged = shell.ui->logLines.size();
        QPushButton* open = shell.button(6, QStringLiteral("打开"));
        QCOMPARE(importanceOf(open), Importance::High);
        open->click();
        // The leading 1 is the argument count: a folder with a space in its name, such as D:\我的
        // 配置, must arrive as a single argument.
        QTRY_COMPARE(readText(argsFile), QStringLiteral("1\n") + expected + QLatin1Char('\n'));
        QCOMPARE(shell.ui->logLines.size(), logged);
    }

    void configDirWithoutFileManager()
    {
        Sandbox box;
        Shell shell;
        // With PATH cut to a folder that has no explorer in it, the click fails to start one; the
        // failure goes to the log and no toast appears.
        setEnv("PATH", ss(box.bin()));
        shell.button(6, QStringLiteral("打开"))->click();
        QCOMPARE(shell.ui->logLines.last(), QStringLiteral("[设置] 无法打开目录: ") + notFound("explorer"));
        QVERIFY(shell.window->findChildren<Toast*>().isEmpty());
    }

    void selectorStartsEmpty()
    {
        Sandbox box;
        Shell shell;
        QComboBox* s = select(shell);
        QCOMPARE(s->currentIndex(), -1);
        QCOMPARE(s->placeholderText(), QStringLiteral("请选择..."));
        // The order counts: other tests choose by position, 2 being the third entry,
        // urls::npmTencent.
        const QStringList want = {QStringLiteral("官方 ") + u(urls::npmOfficial),
                                  QStringLiteral("淘宝/阿里云 ") + u(urls::npmTaobao),
                                  QStringLiteral("腾讯云 ") + u(urls::npmTencent),
                                  QStringLiteral("华为云 ") + u(urls::npmHuawei)};
        QStringList got;
        for (int i = 0; i < s->count(); ++i) got << s->itemText(i);
        QCOMPARE(got, want);
        // Choosing alone runs nothing.
        const int logged = shell.ui->logLines.size();
        s->setCurrentIndex(1);
        QCOMPARE(shell.ui->logLines.size(), logged);
    }

    void registryLabelFromRealNpm()
    {
        requireRealNpm();
        Sandbox box;
        realNpmPwsh(box);
        Shell shell;
        // The private settings files name no registry, so npm falls back on its default. The label
        // keeps npm's line break, here and in the tests below.
        QCOMPARE(current(shell)->text(), QStringLiteral("当前源: ") + u(urls::npmOfficial) + QLatin1Char('\n'));
        QCOMPARE(pwshCalls(box), QStringList{QStringLiteral("npm config get registry")});
    }

    void registryLabel_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("printed with a Windows line break")
            << QStringLiteral("printf '%s\\r\\n' %1").arg(shQuote(u(urls::npmHuawei)))
            << QStringLiteral("当前源: ") + u(urls::npmHuawei) + QStringLiteral("\r\n");
        QTest::newRow("standard error is not shown")
            << QStringLiteral("echo 'npm warn something' >&2; printf '%s\\n' %1").arg(shQuote(u(urls::npmTaobao)))
            << QStringLiteral("当前源: ") + u(urls::npmTaobao) + QStringLiteral("\n");
        // A failure shows the exit status in place of an address, and not what was written to
        // standard error.
        QTest::newRow("npm fails") << QStringLiteral("echo 'npm: command not found' >&2; exit 1")
                                   << QStringLiteral("当前源: 无法获取 (exit status 1)");
    }
    void registryLabel()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        Sandbox box;
        fakePwsh(box, body);
        Shell shell;
        QCOMPARE(current(shell)->text(), expected);
    }

    // What `npm config get registry` printed, as the newest-release look-up reads it.
    void registryAddressInOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the address alone") << u(urls::npmHuawei) + QStringLiteral("\r\n") << u(urls::npmHuawei);
        // Only the line with the http address counts, and its line break is not part of the
        // result.
        QTest::newRow("after npm.cmd's echoed first line and a warning")
            << QStringLiteral("\r\nC:\\>:: Created by npm, please don't edit manually.\r\nnpm warn config something\r\n"
                              "http://127.0.0.1:4873/\r\n")
            << QStringLiteral("http://127.0.0.1:4873/");
        QTest::newRow("no address") << QStringLiteral("undefined\n") << QString();
        QTest::newRow("not http") << QStringLiteral("ftp://mirror.invalid/\n") << QString();
        QTest::newRow("nothing") << QString() << QString();
    }
    void registryAddressInOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, expected);
        QCOMPARE(registryAddressIn(output).toString(), expected);
    }

    void registryLabelWithoutPwsh()
    {
        Sandbox box;
        noPwsh(box);
        Shell shell;
        QCOMPARE(current(shell)->text(), QStringLiteral("当前源: 无法获取 (") + notFound("pwsh") + QLatin1Char(')'));
    }

    void refreshReadsAgain()
    {
        Sandbox box;
        const QString registryFile = box.path(QStringLiteral("registry"));
        // The fake prints a file, so the answer can be changed between two reads while the fake
        // stays as it is.
        fakePwsh(box, QStringLiteral("cat %1").arg(shQuote(registryFile)));
        QFile f(registryFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(urls::npmOfficial.data(), urls::npmOfficial.size()) + "\n");
        f.close();
        Shell shell;
        QCOMPARE(current(shell)->text(), QStringLiteral("当前源: ") + u(urls::npmOfficial) + QLatin1Char('\n'));

        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(urls::npmTencent.data(), urls::npmTencent.size()) + "\n");
        f.close();
        QPushButton* refresh = shell.button(6, QStringLiteral("刷新"));
        QCOMPARE(importanceOf(refresh), Importance::Low);
        refresh->click();
        waitIdle();
        QCOMPARE(current(shell)->text(), QStringLiteral("当前源: ") + u(urls::npmTencent) + QLatin1Char('\n'));
        QCOMPARE(pwshCalls(box).size(), 2);
    }

    void updateRefusedWithoutNpm()
    {
        Sandbox box;
        fakePwsh(box, QStringLiteral("echo registry"));
        Shell shell; // before the start-up detection: nothing counts as installed
        // A choice is made first, so the refusal can only be about npm.
        select(shell)->setCurrentIndex(2);
        shell.button(6, QStringLiteral("更新"))->click();
        QCOMPARE(shell.ui->logLines.last(), QStringLiteral("[设置] npm 未安装，无法更新镜像源"));
        QCOMPARE(toastText(shell), QStringLiteral("✖ npm 未安装"));
        // Only the query from the start is on record: the refused update ran neither the change
        // nor a new query.
        QCOMPARE(pwshCalls(box), QStringList{QStringLiteral("npm config get registry")});
    }

    void updateWithNothingChosen()
    {
        Sandbox box;
        fakePwsh(box, QStringLiteral("echo registry"));
        EnvStatus env;
        env.NpmInstalled = true;
        Shell shell(DefaultConfig(), env);
        const int logged = shell.ui->logLines.size();
        shell.button(6, QStringLiteral("更新"))->click();
        QCOMPARE(shell.ui->logLines.size(), logged + 1);
        QCOMPARE(shell.ui->logLines.last(), QStringLiteral("[设置] 请先选择一个镜像源"));
        QVERIFY(shell.window->findChildren<Toast*>().isEmpty());
        QCOMPARE(pwshCalls(box).size(), 1);
    }

    void updateThroughRealNpm_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("url");
        QTest::newRow("official") << 0 << u(urls::npmOfficial);
        QTest::newRow("taobao") << 1 << u(urls::npmTaobao);
        QTest::newRow("tencent (third)") << 2 << u(urls::npmTencent);
        QTest::newRow("huawei") << 3 << u(urls::npmHuawei);
    }
    void updateThroughRealNpm()
    {
        QFETCH(int, option);
        QFETCH(QString, url);
        requireRealNpm();
        Sandbox box;
        realNpmPwsh(box);
        EnvStatus env;
        env.NpmInstalled = true;
        Shell shell(DefaultConfig(), env);
        select(shell)->setCurrentIndex(option);
        const int logged = shell.ui->logLines.size();
        shell.button(6, QStringLiteral("更新"))->click();
        waitIdle();

        // npm config set prints nothing when it succeeds.
        QCOMPARE(shell.ui->logLines.mid(logged),
                 (QStringList{QStringLiteral("[设置] 执行: npm config set registry ") + url,
                              QStringLiteral("[设置] 设置成功: ")}));
        QCOMPARE(current(shell)->text(), QStringLiteral("当前源: ") + url + QLatin1Char('\n'));
        QCOMPARE(toastText(shell), QStringLiteral("✔ 已更新"));
        // Looks in the private settings file for what npm itself saved, apart from what the page
        // reports.
        QVERIFY(readText(box.path(QStringLiteral("npmrc"))).contains(QStringLiteral("registry=") + url));
        // Query at the start, change, query again for the label. The address is quoted in the
        // command though the log line shows it bare.
        QCOMPARE(pwshCalls(box), (QStringList{QStringLiteral("npm config get registry"),
                                              QStringLiteral("npm config set registry '") + url + QLatin1Char('\''),
                                              QStringLiteral("npm config get registry")}));
    }

    // An address holding characters PowerShell would read as syntax reaches npm as it is.
    void registryWithSpecialCharactersReachesNpmIntact()
    {
        requireRealNpm();
        Sandbox box;
        realNpmPwsh(box);
        Shell shell;
        waitIdle();
        const std::string url = "http://127.0.0.1:9/a;b$(echo x)`c'd&e@f/";
        bool ok = false;
        bool shown = false;
        // Called directly, since the list offers four fixed addresses. The first callback gets the
        // result of the change; the second sets shown, and the label is read only after that. Both
        // write to locals by reference, so the test has to wait for them before it returns.
        shell.ui->npmRegistry()->change(url, [&](const Output& out) { ok = !out.err; }, [&] { shown = true; });
        QTRY_VERIFY_WITH_TIMEOUT(shown, 60000);
        QVERIFY(ok);
        QCOMPARE(current(shell)->text(), QStringLiteral("当前源: ") + qs(url) + QLatin1Char('\n'));
        // Position 1 follows the query from the start, which waitIdle let finish. Within
        // PowerShell's single quotes only the quote itself needs care and is doubled, so c'd is
        // sent as c''d.
        QCOMPARE(pwshCalls(box).value(1), QStringLiteral("npm config set registry 'http://127.0.0.1:9/a;b$(echo x)`c''d&e@f/'"));
    }

    void updateOutcome_data()
    {
        QTest::addColumn<QString>("body"); // empty: no pwsh at all
        QTest::addColumn<QString>("resultLine");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("refreshed");
        // Answers the query and exits; other commands fall through to the text a row adds, which
        // thus plays the change alone.
        const QString getsOfficial =
            QStringLiteral("[ \"$3\" = 'npm config get registry' ] && { printf '%s\\n' %1; exit 0; }\n")
                .arg(shQuote(u(urls::npmOfficial)));
        QTest::newRow("set command fails")
            << getsOfficial + QStringLiteral("echo 'npm error boom' >&2; exit 3")
            << QStringLiteral("[设置] 设置失败: exit status 3") << QString() << false;
        QTest::newRow("no pwsh") << QString() << QString() << QString() << false; // not-found text below
        QTest::newRow("output kept as it came, both streams")
            << getsOfficial + QStringLiteral("printf 'out\\r\\n'; printf 'warn\\n' >&2")
            << QStringLiteral("[设置] 设置成功: out\r\nwarn\n") << QStringLiteral("✔ 已更新") << true;
    }
    void updateOutcome()
    {
        QFETCH(QString, body);
        QFETCH(QString, resultLine);
        QFETCH(QString, toast);
        QFETCH(bool, refreshed);
        Sandbox box;
        if (body.isEmpty()) {
            noPwsh(box);
            // Worked out only after noPwsh, when the look-up does fail.
            resultLine = QStringLiteral("[设置] 设置失败: ") + notFound("pwsh");
        } else {
            fakePwsh(box, body);
        }
        EnvStatus env;
        env.NpmInstalled = true;
        Shell shell(DefaultConfig(), env);
        const QString before = current(shell)->text();
        select(shell)->setCurrentIndex(2);
        const int logged = shell.ui->logLines.size();
        shell.button(6, QStringLiteral("更新"))->click();
        waitIdle();

        QCOMPARE(shell.ui->logLines.mid(logged),
                 (QStringList{QStringLiteral("[设置] 执行: npm config set registry ") + u(urls::npmTencent), resultLine}));
        QCOMPARE(toastText(shell), toast);
        // Three calls are query, change, query; a failed change is not followed by a query, which
        // leaves two. With no pwsh there is no fake to record anything.
        if (!body.isEmpty()) QCOMPARE(pwshCalls(box).size(), refreshed ? 3 : 2);
        // Unchanged even after a success, because the fake answers each query with the same
        // address; the new query shows in the count above.
        QCOMPARE(current(shell)->text(), before);
    }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
