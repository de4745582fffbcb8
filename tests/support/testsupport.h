#pragma once
// Shared pieces of the GUI tests: a private profile folder, fake programs on a private PATH,
// and a fully built main window.
#include "services/background.h"
#include "services/latest_version.h"
#include "services/npm_registry.h"
#include "theme/theme.h"
#include "ui.h"
#include "widgets/log_view.h"
#include "widgets/toast.h"
#include "widgets/widgets.h"

#include "core/system/fsutil.h"

#include <QApplication>
#include <QChildEvent>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace qv::test {

// USERPROFILE, HOME, PATH and the stored Path values point into a fresh folder for the life of
// the object.
class Sandbox {
public:
    Sandbox()
    {
        for (const char* v : {"USERPROFILE", "HOME", "PATH", "QUORVANE_CONFIG_DIR", "QV_FAKE_DIR", "QV_STORED_ENV_DIR"})
            saved_.push_back({v, getEnv(v)});
        QDir(dir_.path()).mkpath(QStringLiteral("profile"));
        QDir(dir_.path()).mkpath(QStringLiteral("bin"));
        QDir(dir_.path()).mkpath(QStringLiteral("fake"));
        setEnv("USERPROFILE", ss(QDir::toNativeSeparators(profile())));
        setEnv("HOME", ss(profile()));
        unsetEnv("QUORVANE_CONFIG_DIR");
        setEnv("QV_FAKE_DIR", ss(fakeDir()));
        // No test asks a real registry for Quorvane's newest release; a test that wants the
        // look-up names its own loopback registry.
        setLatestRegistryForTest(QUrl());
        // The stored Path values' stand-in (POSIX; Windows keeps them in the registry).
        setEnv("QV_STORED_ENV_DIR", ss(path(QStringLiteral("stored-env"))));
#ifdef Q_OS_WIN
        // Only the fakes, plus the system's own programs.
        setEnv("PATH", ss(QDir::toNativeSeparators(bin()) + QLatin1Char(';') +
                          QDir::toNativeSeparators(QDir(qEnvironmentVariable("SystemRoot")).filePath(QStringLiteral("system32")))));
#else
        // Only the fakes, plus the shell tools fake scripts need.
        setEnv("PATH", ss(bin()) + ":/usr/bin:/bin");
        hideReal({"node", "npm", "pwsh", "powershell", "cmd", "quorvane", "explorer"});
#endif
    }
    ~Sandbox()
    {
        setLatestRegistryForTest(std::nullopt);
        for (const auto& [name, value] : saved_) {
            if (value) setEnv(name, *value);
            else unsetEnv(name);
        }
    }
    QString profile() const { return dir_.filePath(QStringLiteral("profile")); }
    QString bin() const { return dir_.filePath(QStringLiteral("bin")); }
    QString path(const QString& rel) const { return dir_.filePath(rel); }
    // Where the compiled fake program reads its answers and writes calls.log.
    QString fakeDir() const { return dir_.filePath(QStringLiteral("fake")); }

    // Copies the compiled fake program into the bin folder as `name` (see fakeprog.cpp): a real
    // program of the platform, for what a shell script cannot stand in for.
    void fakeProgram(const QString& name, const QByteArray& output = {}, int exitCode = 0) const
    {
#ifdef Q_OS_WIN
        const QString exe = QStringLiteral(".exe");
#else
        const QString exe;
#endif
        const QString target = QDir(bin()).filePath(name + exe);
        QFile::remove(target);
        QVERIFY(QFile::copy(QStringLiteral(QV_HELPER_DIR "/fakeprog") + exe, target));
        writeFakeFile(name + QStringLiteral(".out"), output);
        writeFakeFile(name + QStringLiteral(".rc"), QByteArray::number(exitCode));
    }
    void writeFakeFile(const QString& file, const QByteArray& bytes) const
    {
        QFile f(QDir(fakeDir()).filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The fake programs' calls so far, one "<name> [arg]..." line each.
    QStringList fakeCalls() const
    {
        QFile f(QDir(fakeDir()).filePath(QStringLiteral("calls.log")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Puts a plain file where the settings folder belongs, so that every save fails.
    void blockConfigFolder() const
    {
        QFile blocker(QDir(profile()).filePath(QStringLiteral(".quorvane")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    // Writes an executable shell script named `name` into the fake bin folder.
    void fake(const QString& name, const QString& body) const
    {
        QFile f(QDir(bin()).filePath(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private:
#ifndef Q_OS_WIN
    // /usr/bin may hold real programs of these names; shadowing them would need a private
    // PATH anyway, so fakes that fail loudly stand in until a test writes its own.
    void hideReal(std::initializer_list<const char*> names) const
    {
        for (const char* n : names) {
            if (QFile::exists(QStringLiteral("/usr/bin/") + QLatin1String(n)))
                fake(QLatin1String(n), QStringLiteral("echo \"%1: not installed\" >&2; exit 127").arg(QLatin1String(n)));
        }
    }
#endif

    QTemporaryDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Waits until the results of every action that ran beside the event loop have been shown.
inline void waitIdle()
{
    QTRY_VERIFY_WITH_TIMEOUT(pendingWork() == 0, 20000);
}

// An update to 2.10.0 that failed for a reason the program knows: its notice on home and dashboard.
inline void explainFailedUpdate(UI& ui)
{
    ui.quorvaneLatest = QStringLiteral("2.10.0");
    ui.homeUpdateTo = "2.10.0";
    ui.explainHomeFailure(FailureReason{"test", "连接 npm 源失败（超时、被拒绝或被中断）：从这台电脑到当前 npm 源很慢或不通。",
                                        "测试各个 npm 源的速度，换用更快的源后再试。", Remedy::SpeedTest},
                          true);
    ui.homeUpdateTo.clear();
}

// Every toast shown in a window, kept after the toast itself is gone: a slow run may outlast
// a toast's two seconds before a test looks.
class ToastLog : public QObject {
public:
    QStringList texts;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildPolished)
            if (auto* toast = qobject_cast<Toast*>(static_cast<QChildEvent*>(event)->child())) texts << toast->text();
        return false;
    }
};

// The main window as start-up builds it (before the detection hand-over).
struct Shell {
    explicit Shell(AppConfig cfg = DefaultConfig(), EnvStatus env = {})
    {
        applyTheme(*qApp, QuorvaneTheme{ThemeVariant::Light});
        window = std::make_unique<QWidget>();
        window->installEventFilter(&toastLog);
        ui = buildMainWindow(qApp, window.get(), std::move(cfg), std::move(env));
        window->show();
        // The program shows npm's registry once npm answers; the tests start from its answer.
        QTRY_VERIFY_WITH_TIMEOUT(!ui->npmRegistry()->busy(), 60000);
    }
    ~Shell()
    {
        ui.reset();
        window.reset();
    }

    QWidget* page(int index) const { return ui->content->widget(index); }
    QWidget* page(Page p) const { return page(pageIndex(p)); }
    // The page as a user finds it on opening it: one that is out of date is built again first.
    QWidget* opened(int index) const
    {
        ui->ensurePage(static_cast<Page>(index));
        page(index)->ensurePolished(); // as it is once shown
        return page(index);
    }
    // The widget of type T with that object name on the given page.
    template <class T>
    T* find(int index, const QString& objectName) const
    {
        return opened(index)->findChild<T*>(objectName);
    }
    template <class T>
    T* find(Page p, const QString& objectName) const
    {
        return find<T>(pageIndex(p), objectName);
    }
    // The first button on a page whose text is exactly `text`.
    QPushButton* button(int index, const QString& text) const
    {
        for (QPushButton* b : opened(index)->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    QPushButton* button(Page p, const QString& text) const { return button(pageIndex(p), text); }

    // The texts of all toasts shown so far, in order.
    QStringList toastsShown() const { return toastLog.texts; }

    ToastLog toastLog; // outlives the window
    std::unique_ptr<QWidget> window;
    std::unique_ptr<UI> ui;
};

} // namespace qv::test
