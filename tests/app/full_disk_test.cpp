// A full disk, as a nearly full system drive gives it: the real npm updates Quorvane into a global
// folder on a small tmpfs with only a few kilobytes left. npm warns "TAR_ENTRY_ERROR ENOSPC",
// leaves empty files and exits with 0; the program must call that a failure, say why, and its
// doctor must call the installation broken, not missing. Needs root for the mount.
#include "fake_registry.h"
#include "pages/dashboard/doctor.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QProcess>

#include <sys/statvfs.h>
#include <unistd.h>

using namespace qv;
using namespace qv::test;

namespace {

constexpr int kWait = 120000;

// quorvane's package as npm packs it; data.bin first, so that once it has taken the last free
// bytes the package's own files are left empty.
QByteArray packTarball(const QString& folder, const QString& version, qsizetype dataBytes)
{
    const QString root = folder + QStringLiteral("/pack-") + version;
    QDir().mkpath(root + QStringLiteral("/package"));
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(root + QStringLiteral("/package/") + name);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    };
    QByteArray data;
    QByteArray h = "quorvane";
    while (data.size() < dataBytes) data += (h = QCryptographicHash::hash(h, QCryptographicHash::Sha256));
    write(QStringLiteral("data.bin"), data.left(dataBytes));
    write(QStringLiteral("package.json"), R"({"name":"quorvane","version":")" + version.toUtf8() +
                                              R"(","bin":{"quorvane":"cli.js"}})");
    write(QStringLiteral("cli.js"), "#!/usr/bin/env node\nconsole.log('Quorvane " + version.toUtf8() + " (abc1234)');\n");
    QProcess tar;
    tar.start(QStringLiteral("/bin/tar"), {QStringLiteral("-czf"), QStringLiteral("-"), QStringLiteral("-C"), root,
                                      QStringLiteral("package/data.bin"), QStringLiteral("package/package.json"),
                                      QStringLiteral("package/cli.js")});
    tar.waitForFinished();
    return tar.readAllStandardOutput();
}

QByteArray versionEntry(const QString& registry, const QString& version, const QByteArray& tgz)
{
    return R"(")" + version.toUtf8() + R"(":{"name":"quorvane","version":")" + version.toUtf8() +
           R"(","bin":{"quorvane":"cli.js"},"dist":{"tarball":")" + registry.toUtf8() + "quorvane/-/quorvane-" +
           version.toUtf8() + R"(.tgz","shasum":")" + QCryptographicHash::hash(tgz, QCryptographicHash::Sha1).toHex() +
           R"(","integrity":"sha512-)" + QCryptographicHash::hash(tgz, QCryptographicHash::Sha512).toBase64() + R"("}})";
}

// Runs a program to its end while the event loop goes on (the registry answers on it).
int runToEnd(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted()) return -1;
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kWait)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output) *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

class FullDiskTest : public QObject {
    Q_OBJECT

private slots:
    void updateOnAFullDiskFailsAndTheDoctorSaysBroken();
};

void FullDiskTest::updateOnAFullDiskFailsAndTheDoctorSaysBroken()
{
#if !defined(QV_NPM_CLI)
    QSKIP("needs npm (tools/journey-parts.sh)");
#else
    if (geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
    Sandbox sb;
    const QString global = sb.path(QStringLiteral("npm-global"));
    QVERIFY(QDir().mkpath(global));
    QCOMPARE(runToEnd(QStringLiteral("/bin/mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                 QStringLiteral("size=4m"), QStringLiteral("qv-full-disk"), global}),
             0);
    struct Unmount {
        QString at;
        ~Unmount() { QProcess::execute(QStringLiteral("/bin/umount"), {QStringLiteral("-l"), at}); }
    } unmount{global};

    FakeRegistry registry(FakeRegistry::Mode::Answer);
    const QString url = registry.url().toString();
    const QByteArray old = packTarball(sb.path(QString()), QStringLiteral("2.4.0"), 1024);
    const QByteArray next = packTarball(sb.path(QString()), QStringLiteral("2.5.0"), 1024 * 1024);
    QVERIFY(!old.isEmpty() && !next.isEmpty());
    registry.setBodyFor(QStringLiteral("/quorvane"),
                        R"({"name":"quorvane","dist-tags":{"latest":"2.5.0"},"versions":{)" +
                            versionEntry(url, QStringLiteral("2.4.0"), old) + "," +
                            versionEntry(url, QStringLiteral("2.5.0"), next) + "}}");
    registry.setBodyFor(QStringLiteral("/quorvane/-/quorvane-2.4.0.tgz"), old);
    registry.setBodyFor(QStringLiteral("/quorvane/-/quorvane-2.5.0.tgz"), next);

    // The real npm and node; npm's cache has room, its global folder is the tmpfs.
    sb.fake(QStringLiteral("node"), QStringLiteral("exec '" QV_NODE "' \"$@\""));
    sb.fake(QStringLiteral("npm"),
            QStringLiteral("export npm_config_prefix='%1' npm_config_cache='%2' npm_config_globalconfig='%3' "
                           "npm_config_registry='%4' npm_config_fetch_retries=0 npm_config_audit=false "
                           "npm_config_fund=false npm_config_update_notifier=false\n"
                           "exec '" QV_NODE "' '" QV_NPM_CLI "' \"$@\"")
                .arg(global, sb.path(QStringLiteral("cache")), sb.path(QStringLiteral("npmrc")), url));
    // A new terminal finds what npm installs.
    const QString globalBin = global + QStringLiteral("/bin");
    QVERIFY(qputenv("PATH", (globalBin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8()));
    QDir().mkpath(sb.path(QStringLiteral("stored-env")));
    {
        QFile stored(sb.path(QStringLiteral("stored-env/environment.json")));
        QVERIFY(stored.open(QIODevice::WriteOnly));
        stored.write(R"({"user":{"value":")" + (sb.bin() + QLatin1Char(':') + globalBin).toUtf8() + R"(","type":"REG_EXPAND_SZ"}})");
    }

    // 2.4.0 installed while there was room, then the disk filled up to its last 16 KB.
    QByteArray out;
    QCOMPARE(runToEnd(sb.bin() + QStringLiteral("/npm"), {QStringLiteral("install"), QStringLiteral("-g"), QStringLiteral("quorvane@2.4.0")}, &out),
             0);
    QVERIFY2(!out.contains("TAR_ENTRY_ERROR"), out.constData());
    struct statvfs fs {};
    QCOMPARE(statvfs(global.toLocal8Bit().constData(), &fs), 0);
    const qint64 fill = static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize) - 16 * 1024;
    QCOMPARE(runToEnd(QStringLiteral("/usr/bin/fallocate"), {QStringLiteral("-l"), QString::number(fill), global + QStringLiteral("/.fill")}), 0);

    test::Shell shell;
    startDetection(*shell.ui);
    QTRY_VERIFY_WITH_TIMEOUT(shell.ui->envReady, kWait);
    QCOMPARE(shell.ui->envStatus.QuorvaneVersion, std::string("2.4.0"));
    shell.ui->quorvaneLatest = QStringLiteral("2.5.0");
    shell.ui->rebuild(Page::Home);
    QTest::mouseClick(shell.find<QPushButton>(Page::Home, QStringLiteral("updateBtn")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->homeInstalling && !shell.ui->homeStarting, kWait);

    const QString lines = shell.ui->homeLogLines.join(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("TAR_ENTRY_ERROR")), qPrintable(lines));
    QVERIFY2(!lines.contains(QStringLiteral("退出码非 0")), qPrintable(lines)); // npm said 0
    QVERIFY2(shell.ui->homeLogLines.contains(QStringLiteral("[错误] npm 没能写入 Quorvane 的全部文件，更新不完整")), qPrintable(lines));
    const QString why = QStringLiteral("[原因] 磁盘空间不足：npm 全局目录所在的磁盘已满，Quorvane 的文件无法写入。");
    QVERIFY2(shell.ui->homeLogLines.contains(why), qPrintable(lines));
    QVERIFY(shell.ui->logLines.contains(QStringLiteral("[更新] 更新失败: npm 没能写入 Quorvane 的全部文件")));
    QVERIFY(shell.ui->logLines.contains(why));
    QVERIFY(shell.toastsShown().contains(QStringLiteral("更新失败")));
    QVERIFY(!shell.toastsShown().contains(QStringLiteral("更新完成")));
    QCOMPARE(shell.find<QPushButton>(Page::Home, QStringLiteral("remedyBtn"))->text(), QStringLiteral("重试"));

    // What npm left: Quorvane is there but does not run. The status says 未安装 as ever; the
    // doctor says broken, and that reinstalling helps.
    startDetection(*shell.ui);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->envStatus.QuorvaneInstalled, kWait);
    shell.ui->switchPage(Page::Dashboard);
    startDoctor(*shell.ui);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.ui->doctor->running(), kWait);
    QWidget* row = nullptr;
    QTRY_VERIFY((row = shell.find<QWidget>(Page::Dashboard, QStringLiteral("doctor_quorvane"))));
    const QString state = row->findChild<QLabel*>(QStringLiteral("state"))->text();
    const QString summary = row->findChild<QLabel*>(QStringLiteral("summary"))->text();
    QCOMPARE(state, QStringLiteral("失败"));
    QVERIFY2(summary.contains(QStringLiteral("无法运行")) && summary.contains(QStringLiteral("重新安装")) &&
                 !summary.contains(QStringLiteral("没有找到")),
             qPrintable(summary));
#endif
}

QTEST_MAIN(FullDiskTest)
#include "full_disk_test.moc"
