// One program per user session: a later start hands over to the running one and ends; nothing a
// crashed one leaves behind keeps the next start from running.
#include "shell/single_instance.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>
#include <QtTest>

#include <cstring>
#include <future>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace qv;

namespace {

constexpr int kWait = 30000;

// A later start asks from a thread of its own: it waits for the answer, which the running one
// gives from the event loop of this thread.
std::future<bool> startAnother(const QString& name)
{
    return std::async(std::launch::async, [name] {
        SingleInstance later(name);
        return later.handOverOrListen([] {});
    });
}

QString uniqueName(const QTemporaryDir& dir)
{
#ifdef Q_OS_WIN
    Q_UNUSED(dir);
    return QStringLiteral("quorvane-test-") + QUuid::createUuid().toString(QUuid::Id128);
#else
    return dir.filePath(QStringLiteral("instance"));
#endif
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void laterStartBringsTheRunningWindowForward()
    {
        QTemporaryDir dir;
        const QString name = uniqueName(dir);
        QWidget window;
        window.resize(300, 200);
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        int asked = 0;
        auto first = std::make_unique<SingleInstance>(name);
        QVERIFY(!first->handOverOrListen([&] {
            ++asked;
            bringForward(&window);
        }));

        std::future<bool> second = startAnother(name);
        QTRY_VERIFY_WITH_TIMEOUT(second.wait_for(std::chrono::seconds(0)) == std::future_status::ready, kWait);
        QVERIFY(second.get()); // it ends
        QCOMPARE(asked, 1);
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());

        // Once the running one has ended, the next start runs and listens in its turn.
        first.reset();
        SingleInstance next(name);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!next.handOverOrListen([&] { ++asked; }));
        QVERIFY2(clock.elapsed() < 500, "a start with nobody listening must not wait");
        std::future<bool> after = startAnother(name);
        QTRY_VERIFY_WITH_TIMEOUT(after.wait_for(std::chrono::seconds(0)) == std::future_status::ready, kWait);
        QVERIFY(after.get());
        QCOMPARE(asked, 2);
    }

#ifndef Q_OS_WIN
    // What a crash leaves on Linux: the socket file with nobody behind it.
    void staleSocketDoesNotBlockTheNextStart()
    {
        QTemporaryDir dir;
        const QString name = uniqueName(dir);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(name));

        int asked = 0;
        SingleInstance next(name);
        QVERIFY(!next.handOverOrListen([&] { ++asked; }));
        std::future<bool> later = startAnother(name);
        QTRY_VERIFY_WITH_TIMEOUT(later.wait_for(std::chrono::seconds(0)) == std::future_status::ready, kWait);
        QVERIFY(later.get());
        QCOMPARE(asked, 1);
    }

    // The program itself, offscreen with a private profile and runtime folder: a second start ends
    // without a window and the first is asked to come forward; a first one killed outright leaves
    // nothing that keeps the next from running.
    void theProgramRunsOncePerUser()
    {
        QTemporaryDir dir;
        for (const char* sub : {"home", "runtime", "bin"}) QVERIFY(QDir(dir.path()).mkpath(QLatin1String(sub)));
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("USERPROFILE"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("bin"))); // no program to detect
        env.insert(QStringLiteral("QV_STARTUP_TRACE"), QStringLiteral("1"));
        env.remove(QStringLiteral("QUORVANE_CONFIG_DIR"));

        const auto launch = [&](QProcess& p) {
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::SeparateChannels);
            p.start(QStringLiteral(QV_MANAGER), {});
            QVERIFY(p.waitForStarted(kWait));
        };
        QByteArray firstOut;
        const auto listening = [&](QProcess& p, QByteArray& out) {
            QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains(" single instance\n"), kWait);
        };

        QProcess first;
        launch(first);
        listening(first, firstOut);

        QProcess second;
        launch(second);
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QByteArray secondOut = second.readAllStandardOutput();
        QVERIFY2(secondOut.contains(" handed over to the running program\n"), secondOut.constData());
        QVERIFY2(!secondOut.contains(" show\n") && !secondOut.contains(" pages built\n"), secondOut.constData());
        QTRY_VERIFY_WITH_TIMEOUT((firstOut += first.readAllStandardOutput()).contains(" asked to come forward\n"), kWait);

        first.kill(); // SIGKILL: no chance to clean up
        QVERIFY(first.waitForFinished(kWait));

        QProcess third;
        QByteArray thirdOut;
        launch(third);
        listening(third, thirdOut);
        // (its own start-up goes on meanwhile: "detection handed over" may be read already)
        QVERIFY2(!thirdOut.contains(" handed over to the running program\n"), thirdOut.constData());
        QProcess fourth;
        launch(fourth);
        QVERIFY(fourth.waitForFinished(5000));
        QVERIFY(fourth.readAllStandardOutput().contains(" handed over to the running program\n"));
        QTRY_VERIFY_WITH_TIMEOUT((thirdOut += third.readAllStandardOutput()).contains(" asked to come forward\n"), kWait);
        third.kill();
        QVERIFY(third.waitForFinished(kWait));
    }
#endif
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
