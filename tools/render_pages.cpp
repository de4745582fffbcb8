// Renders every page of the main window to PNG, in light and dark, without a display:
//   QT_QPA_PLATFORM=offscreen render_pages OUTDIR [WIDTHxHEIGHT]
// The profile folder is a private temporary one, so the user's settings are never touched.
#include "doctor_fakes.h"
#include "fake_registry.h"
#include "pages/dashboard/dashboard.h"
#include "services/npm_route.h"
#include "pages/dashboard/doctor.h"
#include "services/speedtest.h"
#include "theme/theme.h"
#include "ui.h"
#include "widgets/toast.h"
#include "widgets/widgets.h"

#include "core/common/urls.h"
#include "core/settings/assistant_config.h"
#include "core/system/fsutil.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace qv;

namespace {

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTimer t;
        t.start(20);
        while (t.isActive() && t.remainingTime() > 0) QApplication::processEvents();
    }
}

} // namespace

int main(int argc, char** argv)
{
#ifndef Q_OS_WIN
    // On Windows (under Wine) the real platform draws, with the system's fonts.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("pages");
    QDir().mkpath(out);

    QTemporaryDir profile;
    setEnv("USERPROFILE", ss(QDir::toNativeSeparators(profile.path())));
    setEnv("HOME", ss(profile.path()));
    setEnv("QUORVANE_CONFIG_DIR", ss(profile.filePath(QStringLiteral(".quorvane"))));
    // A few providers, so that the models page shows its cards.
    SetProviderConfig("deepseek", {"sk-0123456789abcdef", std::string(urls::deepseek), "openai-completions",
                                   {"deepseek-chat", "deepseek-reasoner"}});
    SetProviderConfig("myllm", {"", "http://127.0.0.1:8000/v1", "openai-completions", {}});
    SetPrimaryModel("deepseek/deepseek-chat");
    applyTheme(app, QuorvaneTheme{ThemeVariant::Light});

    QWidget window;
    std::unique_ptr<UI> record = buildMainWindow(&app, &window, DefaultConfig(), EnvStatus{});
    if (argc > 2) {
        const QStringList size = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
        if (size.size() == 2) window.resize(size[0].toInt(), size[1].toInt());
    }
    UI& ui = *record;
    window.show();
    settle();
    window.grab().save(QDir(out).filePath(QStringLiteral("home-loading-light.png")));

    // A machine with everything installed, as the start-up hand-over would report it.
    EnvStatus env;
    env.PwshInstalled = true;
    env.PwshVersion = "7.4.6";
    env.NodeInstalled = true;
    env.NodeVersion = "v22.19.0";
    env.NpmInstalled = true;
    env.NpmVersion = "10.9.3";
    ui.envStatus = env;
    ui.envReady = true;
    ui.appendHomeLog(QStringLiteral("[首页] 准备执行脚本: ..."));
    ui.appendHomeLog(QStringLiteral("正在安装 Quorvane ..."));
    ui.rebuild(Page::Home);
    ui.rebuild(Page::Dashboard);

    const char* names[] = {"home", "dashboard", "models", "skills", "channels", "logs", "settings"};
    // Coming-soon pages cannot be navigated to; show their slot directly.
    const auto show = [&ui](Page page) {
        ui.selectedIndex = pageIndex(page);
        ui.rebuild(page);
        ui.content->setCurrentIndex(pageIndex(page));
        ui.updateNavHighlight();
    };
    for (const char* variant : {"light", "dark"}) {
        if (QLatin1String(variant) == QLatin1String("dark")) ui.toggleTheme();
        for (const NavItem& item : navItems()) {
            show(item.Index);
            settle();
            const QString file = QDir(out).filePath(
                QStringLiteral("%1-%2.png").arg(QLatin1String(names[pageIndex(item.Index)]), QLatin1String(variant)));
            if (!window.grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        }
        const auto save = [&](const QPixmap& shot, const char* what) {
            const QString file = QDir(out).filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(what), QLatin1String(variant)));
            if (!shot.save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        };
        // The window with a pop-up of its own drawn where it stands.
        const auto over = [&window](QWidget* popup) {
            QPixmap shot = window.grab();
            QPainter painter(&shot);
            const QPoint at = popup->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
            painter.fillRect(QRect(at, popup->size()), popup->palette().color(QPalette::Window));
            painter.drawPixmap(at, popup->grab());
            // The window manager's frame is not in the picture; a thin line stands for it.
            painter.setPen(popup->palette().color(QPalette::Mid));
            painter.drawRect(QRect(at, popup->size()).adjusted(-1, -1, 0, 0));
            return shot;
        };
        // The keyboard's mark on a flat button.
        show(Page::Dashboard);
        window.activateWindow();
        settle();
        if (auto* refresh = ui.content->widget(pageIndex(Page::Dashboard))->findChild<QPushButton*>(QStringLiteral("envRefreshBtn"))) {
            refresh->setFocus(Qt::TabFocusReason);
            settle();
            save(window.grab(), "focus");
            refresh->clearFocus();
        }
        // The full removal's question, over the dashboard.
        QTimer::singleShot(0, &window, [&] {
            if (auto* question = window.findChild<QMessageBox*>()) {
                settle();
                save(over(question), "confirm");
                question->reject();
            }
        });
        confirmDialog(&window, QStringLiteral("确认卸载"),
                      QStringLiteral("确定要彻底卸载 Quorvane 并清理便携版 Node.js 吗？\n这将删除所有相关数据和配置。"));
        // The registry drop-down, open.
        show(Page::Settings);
        settle();
        if (auto* select = ui.content->widget(pageIndex(Page::Settings))->findChild<QComboBox*>()) {
            if (auto* scroll = ui.content->widget(pageIndex(Page::Settings))->findChild<QScrollArea*>())
                scroll->ensureWidgetVisible(select);
            select->showPopup();
            settle();
            save(over(select->view()->window()), "dropdown");
            select->hidePopup();
        }
        // A toast over the home page.
        show(Page::Home);
        ui.showToast(QStringLiteral("安装完成"));
        settle();
        save(window.grab(), "toast");
        // Gone before the next pictures: on a fast machine it would still be showing.
        qDeleteAll(window.findChildren<Toast*>());
    }
    // The npm registry card after a speed test, against local stand-ins (one of them too slow).
    ui.toggleTheme();
    using test::FakeRegistry;
    std::vector<std::unique_ptr<FakeRegistry>> registries;
    QList<QUrl> urls;
    for (int d : {420, 95, 180, 0}) {
        registries.push_back(std::make_unique<FakeRegistry>(d ? FakeRegistry::Mode::Answer : FakeRegistry::Mode::Silent, d));
        urls << registries.back()->url();
    }
    setSpeedTargetsForTest(urls, std::chrono::milliseconds(1000));
    show(Page::Settings);
    ui.startSpeedTest();
    while (ui.speedTest->running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    settle();
    QWidget* settings = ui.content->widget(pageIndex(Page::Settings));
    if (auto* scroll = settings->findChild<QScrollArea*>(QStringLiteral("settingsScroll")))
        scroll->ensureWidgetVisible(settings->findChild<QWidget*>(QStringLiteral("speedRows")));
    settle();
    window.grab().save(QDir(out).filePath(QStringLiteral("settings-speedtest-light.png")));

    // The environment doctor on a machine of fakes where PowerShell 7 may not run scripts: one
    // warning with its fix, everything else passing.
    {
        test::Sandbox box;
        test::DoctorMachine machine(box);
        machine.setPolicy(QStringLiteral("pwsh"), QStringLiteral("Restricted"));
        FakeRegistry npmRegistry(FakeRegistry::Mode::Answer, 120);
        machine.setRegistry(npmRegistry.url().toString());
        setSystemProxyForTest(QString());
        show(Page::Dashboard);
        ui.content->widget(pageIndex(Page::Dashboard))->findChild<QPushButton*>(QStringLiteral("doctorRunBtn"))->click();
        while (ui.logLines.filter(QStringLiteral("[检测] 环境诊断完成")).isEmpty())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The dashboard scrolled down to the doctor's last row, in the theme it is in.
        const auto drawDoctor = [&](const QString& name) {
            show(Page::Dashboard);
            QWidget* dashboard = ui.content->widget(pageIndex(Page::Dashboard));
            settle();
            if (auto* scroll = dashboard->findChild<QScrollArea*>(QStringLiteral("dashScroll")))
                scroll->ensureWidgetVisible(dashboard->findChild<QWidget*>(QStringLiteral("doctor_registry")), 0, 0);
            settle();
            window.grab().save(QDir(out).filePath(name));
        };
        drawDoctor(QStringLiteral("dashboard-doctor-light.png"));
        ui.toggleTheme();
        drawDoctor(QStringLiteral("dashboard-doctor-dark.png"));
        // Node.js removed since the diagnosis: the rows are shown as from before.
        const EnvStatus before = ui.envStatus;
        ui.takeDetection(before); // the machine as diagnosed
        EnvStatus after = before;
        after.NodeInstalled = after.NpmInstalled = false;
        after.NodeVersion = after.NpmVersion = "";
        ui.takeDetection(after);
        drawDoctor(QStringLiteral("dashboard-doctor-outdated-dark.png"));
        ui.toggleTheme();
        drawDoctor(QStringLiteral("dashboard-doctor-outdated-light.png"));
        ui.envStatus = before;
        ui.doctor->outdated = false;
    }

    // Quorvane installed and a newer release published: the offer on the home page and the dashboard.
    ui.envStatus.QuorvaneInstalled = true;
    ui.envStatus.QuorvaneVersion = "2.9.9";
    ui.quorvaneLatest = QStringLiteral("2.10.0");
    for (const char* variant : {"light", "dark"}) {
        if (QLatin1String(variant) == QLatin1String("dark")) ui.toggleTheme();
        for (Page page : {Page::Home, Page::Dashboard}) {
            show(page);
            settle();
            window.grab().save(QDir(out).filePath(QStringLiteral("%1-update-%2.png")
                                                      .arg(QLatin1String(names[pageIndex(page)]), QLatin1String(variant))));
        }
    }
    // A failed install that the program explains: npm's own lines, then why and what helps.
    {
        const QStringList npm = {QStringLiteral("[stderr] npm error code ECONNREFUSED"),
                                 QStringLiteral("[stderr] npm error syscall connect"),
                                 QStringLiteral("[stderr] npm error errno ECONNREFUSED"),
                                 QStringLiteral("[stderr] npm error FetchError: request to http://127.0.0.1:4873/quorvane failed, "
                                                "reason: connect ECONNREFUSED 127.0.0.1:4873"),
                                 QStringLiteral("[stderr] npm error network This is a problem related to network connectivity.")};
        ui.envStatus.QuorvaneInstalled = false;
        ui.envStatus.QuorvaneVersion.clear();
        ui.quorvaneLatest.clear();
        ui.homeLogLines = QStringList{QStringLiteral("[首页] 准备执行脚本: ..."),
                                      QStringLiteral("[首页] powershell 已启动，正在下载并执行脚本..."),
                                      QStringLiteral("Quorvane installer: npm install -g quorvane")} +
                          npm;
        ui.appendHomeLog(QStringLiteral("[错误] 脚本退出码非 0: exit status 1"));
        std::vector<std::string> lines;
        for (const QString& l : npm) lines.push_back(l.toStdString());
        ui.explainHomeFailure(explainFailure(lines), false);
        for (const char* variant : {"dark", "light"}) {
            if (QLatin1String(variant) == QLatin1String("light")) ui.toggleTheme();
            show(Page::Home);
            settle();
            window.grab().save(QDir(out).filePath(QStringLiteral("home-failed-%1.png").arg(QLatin1String(variant))));
        }

        // The same refusal for an update: the dashboard explains it under the row that offers it.
        ui.envStatus.QuorvaneInstalled = true;
        ui.envStatus.QuorvaneVersion = "2.9.9";
        ui.quorvaneLatest = QStringLiteral("2.10.0");
        ui.homeUpdateTo = "2.10.0";
        ui.explainHomeFailure(explainFailure(lines), true);
        ui.homeUpdateTo.clear();
        for (const char* variant : {"light", "dark"}) {
            if (QLatin1String(variant) == QLatin1String("dark")) ui.toggleTheme();
            show(Page::Dashboard);
            settle();
            window.grab().save(QDir(out).filePath(QStringLiteral("dashboard-update-failed-%1.png").arg(QLatin1String(variant))));
        }
        ui.homeFailure.reset();
    }

    // 脚本安装便携版Node.js has run and its PowerShell window is still open: both pages say that
    // closing it lets the user go on (the window itself is not drawn).
    ui.envStatus.QuorvaneInstalled = false;
    ui.envStatus.QuorvaneVersion.clear();
    ui.quorvaneLatest.clear();
    ui.homeLogLines.clear();
    ui.rebuildHomeLog();
    ui.beginOperation(Operation::NodeScript);
    for (const char* variant : {"dark", "light"}) {
        if (QLatin1String(variant) == QLatin1String("light")) ui.toggleTheme();
        for (Page page : {Page::Home, Page::Dashboard}) {
            show(page);
            QWidget* shown = ui.content->widget(pageIndex(page));
            settle();
            if (auto* scroll = shown->findChild<QScrollArea*>(QStringLiteral("dashScroll")))
                scroll->ensureWidgetVisible(shown->findChild<QWidget*>(QStringLiteral("scriptWindowHint")), 0, 40);
            settle();
            window.grab().save(QDir(out).filePath(QStringLiteral("%1-blocked-%2.png")
                                                      .arg(QLatin1String(names[pageIndex(page)]), QLatin1String(variant))));
        }
    }
    ui.endOperation(Operation::NodeScript);
    std::printf("pages written to %s\n", qPrintable(out));
    return 0;
}
