#include "background.h"
#include "npm_registry.h"
#include "speedtest.h"
#include "toast.h"
#include "ui.h"
#include "widgets.h"

#include "quorvane/fsutil.h"
#include "quorvane/process.h"
#include "quorvane/urls.h"

#include <QComboBox>
#include <QGridLayout>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <array>
#include <optional>

namespace qv {
namespace {

struct Mirror {
    QString label;
    std::string_view url;
};

// Option labels and registry addresses, row by row, in the order the selector lists them.
const std::array<Mirror, 4>& npmMirrors()
{
    static const std::array<Mirror, 4> mirrors = {{
        {QStringLiteral("官方 ") + QString::fromUtf8(urls::npmOfficial), urls::npmOfficial},
        {QStringLiteral("淘宝/阿里云 ") + QString::fromUtf8(urls::npmTaobao), urls::npmTaobao},
        {QStringLiteral("腾讯云 ") + QString::fromUtf8(urls::npmTencent), urls::npmTencent},
        {QStringLiteral("华为云 ") + QString::fromUtf8(urls::npmHuawei), urls::npmHuawei},
    }};
    return mirrors;
}

// The program targets Windows, so the folder is shown and opened in Windows form on every build.
std::string windowsJoin(std::string base, const std::string& name)
{
    for (char& c : base)
        if (c == '/') c = '\\';
    if (base.empty()) return name;
    if (base.back() != '\\') base += '\\';
    return base + name;
}

QWidget* row(std::initializer_list<QWidget*> widgets)
{
    auto* w = new QWidget;
    auto* box = new QHBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    for (QWidget* x : widgets) box->addWidget(x);
    box->addStretch(1);
    return w;
}

struct SpeedTargets {
    QList<QUrl> registries; // empty: the four registries
    std::chrono::milliseconds timeout = kSpeedTimeout;
};
SpeedTargets& speedTargets()
{
    static SpeedTargets targets;
    return targets;
}

QString speedText(const SpeedResult& r)
{
    return r.ok ? QStringLiteral("%1 ms").arg(r.ms) : QStringLiteral("失败 (%1)").arg(r.failure);
}

// The registry `npm config get registry` printed, from the label that shows it.
QString configuredRegistry(const QLabel* currentLabel)
{
    const QString prefix = QStringLiteral("当前源: ");
    const QString text = currentLabel->text();
    return text.startsWith(prefix) ? text.mid(prefix.size()).trimmed() : QString();
}

bool sameRegistry(const QString& a, std::string_view b)
{
    auto norm = [](QString s) {
        s = s.trimmed();
        while (s.endsWith(QLatin1Char('/'))) s.chop(1);
        return s.toLower();
    };
    return !a.isEmpty() && norm(a) == norm(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())));
}

// Rows of the speed test and the selector, drawn from the test's state.
void showSpeedState(const UI& ui, QLabel* currentLabel, const QList<QLabel*>& names, const QList<QLabel*>& times,
                    QComboBox* select, QPushButton* button)
{
    const RegistrySpeedTest* test = ui.speedTest;
    const bool running = test && test->running();
    const QList<std::optional<SpeedResult>> results =
        test ? test->results() : QList<std::optional<SpeedResult>>();
    const int fastest = running ? -1 : fastestResult(results);
    const QString configured = configuredRegistry(currentLabel);
    for (int i = 0; i < static_cast<int>(npmMirrors().size()); ++i) {
        const Mirror& m = npmMirrors()[static_cast<std::size_t>(i)];
        names[i]->setText(m.label + (sameRegistry(configured, m.url) ? QStringLiteral(" (当前源)") : QString()));
        QString t = QStringLiteral("—");
        if (i < results.size() && results[i]) t = speedText(*results[i]);
        else if (running) t = QStringLiteral("测速中...");
        if (i == fastest) t += QStringLiteral(" (最快)");
        times[i]->setText(t);
        times[i]->setAccessibleName(t);
        select->setItemText(i, m.label + (i == fastest ? QStringLiteral(" (最快)") : QString()));
    }
    button->setEnabled(!running);
}

} // namespace

void setSpeedTargetsForTest(const QList<QUrl>& registries, std::chrono::milliseconds timeout)
{
    speedTargets() = {registries, timeout};
}

RegistrySpeedTest* UI::speedTester()
{
    if (!speedTest) {
        speedTest = new RegistrySpeedTest(window);
        // One log line per registry, then the choice; written here so that no page is needed.
        QObject::connect(speedTest, &RegistrySpeedTest::finished, window, [this] {
            const auto& results = speedTest->results();
            for (int i = 0; i < results.size() && i < static_cast<int>(npmMirrors().size()); ++i)
                if (results[i])
                    appendLog(QStringLiteral("[设置] 测速 ") + npmMirrors()[static_cast<std::size_t>(i)].label +
                              QStringLiteral(": ") + speedText(*results[i]));
            const int fastest = fastestResult(results);
            if (fastest < 0) {
                appendLog(QStringLiteral("[设置] 测速完成: 所有镜像源均无法访问"));
                showToast(QStringLiteral("✖ 所有镜像源均无法访问"));
            } else {
                appendLog(QStringLiteral("[设置] 测速完成: 最快的是 ") +
                          npmMirrors()[static_cast<std::size_t>(fastest)].label);
            }
        });
    }
    return speedTest;
}

NpmRegistry* UI::npmRegistry()
{
    if (!registry) registry = new NpmRegistry(window);
    return registry;
}

void UI::startSpeedTest()
{
    if (speedTester()->running()) return;
    const SpeedTargets& t = speedTargets();
    QList<QUrl> registries = t.registries;
    const bool real = registries.isEmpty();
    if (real)
        for (const Mirror& m : npmMirrors())
            registries << QUrl(QString::fromUtf8(m.url.data(), static_cast<qsizetype>(m.url.size())));
    appendLog(QStringLiteral("[设置] 开始测速 %1 个镜像源").arg(registries.size()));
    speedTest->start(registries, t.timeout, real);
}

QWidget* UI::buildSettings()
{
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    const int pad = static_cast<int>(currentTheme().Size(SizeRole::Padding));
    outer->setContentsMargins(pad, pad, pad, pad);
    outer->addWidget(makeLabel(QStringLiteral("系统设置"), {.bold = true}));
    outer->addWidget(makeSeparator());

    auto* cards = new QWidget;
    auto* list = new QVBoxLayout(cards);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(pad);
    list->addWidget(buildAboutCard());
    list->addWidget(buildConfigDirCard());
    list->addWidget(buildMirrorCard());
    list->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(cards);

    auto* centre = new QWidget;
    auto* inner = new QVBoxLayout(centre);
    const int innerPad = static_cast<int>(currentTheme().Size(SizeRole::InnerPadding));
    inner->setContentsMargins(innerPad, innerPad, innerPad, innerPad);
    inner->addWidget(scroll);
    outer->addWidget(centre, 1);
    return page;
}

QWidget* UI::buildAboutCard()
{
    auto* visit = makeButton(QStringLiteral("访问官网"), QStringLiteral("info"), Importance::High);
    visit->setObjectName(QStringLiteral("visitToolkit"));
    QObject::connect(visit, &QPushButton::clicked, visit, [] {
        const QUrl url(QString::fromUtf8(urls::toolkitProject), QUrl::StrictMode);
        if (url.isValid()) QDesktopServices::openUrl(url);
    });

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(makeLabel(QStringLiteral("版本: v0.1.2")));
    box->addWidget(makeLabel(QStringLiteral("Quorvane 环境助手 - 一键部署 AI 助手，无需手动配置环境"), {.wrap = true}));
    auto* builtWith = makeLabel(QStringLiteral("基于 Qt GUI 框架构建"), {.italic = true});
    builtWith->setObjectName(QStringLiteral("builtWith"));
    box->addWidget(builtWith);
    box->addWidget(row({visit, new QLabel}));
    return makeCard(QStringLiteral("关于"), QString(), content);
}

QWidget* UI::buildConfigDirCard()
{
    std::string configDir = cfg.Settings.ConfigDir;
    if (configDir.empty()) configDir = windowsJoin(getEnv("USERPROFILE").value_or(""), ".quorvane");

    auto* label = makeLabel(QStringLiteral("配置目录: ") + qs(configDir), {.wrap = true});
    label->setObjectName(QStringLiteral("configDirLabel"));

    auto* open = makeButton(QStringLiteral("打开"), QStringLiteral("folder-open"), Importance::High);
    open->setObjectName(QStringLiteral("openConfigDir"));
    QObject::connect(open, &QPushButton::clicked, open, [this, configDir] {
        if (Error err = startDetached("explorer", {configDir}))
            appendLog(QStringLiteral("[设置] 无法打开目录: ") + qs(err.text()));
    });

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(label);
    box->addWidget(row({open, new QLabel}));
    return makeCard(QStringLiteral("配置目录"), QString(), content);
}

QWidget* UI::buildMirrorCard()
{
    NpmRegistry* registry = npmRegistry();
    auto* currentLabel = makeLabel(QStringLiteral("当前源: 检测中..."));
    currentLabel->setObjectName(QStringLiteral("currentLabel"));
    // Clips a long answer instead of widening the page.
    currentLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    currentLabel->setMinimumWidth(1);

    auto* refreshBtn = makeButton(QStringLiteral("刷新"), QStringLiteral("refresh"), Importance::Low);
    refreshBtn->setObjectName(QStringLiteral("refreshBtn"));
    QObject::connect(refreshBtn, &QPushButton::clicked, refreshBtn, [registry] { registry->query(); });

    // Every build asks npm again; at start-up the query started before the pages stands for it.
    if (registryAskedAtStart) registryAskedAtStart = false;
    else registry->query();

    auto* npmSelect = new QComboBox;
    npmSelect->setObjectName(QStringLiteral("npmSelect"));
    npmSelect->setAccessibleName(QStringLiteral("选择镜像源"));
    for (const Mirror& m : npmMirrors()) npmSelect->addItem(m.label);
    npmSelect->setPlaceholderText(QStringLiteral("请选择..."));
    npmSelect->setCurrentIndex(-1);

    auto* updateBtn = makeButton(QStringLiteral("更新"), QStringLiteral("confirm"), Importance::High);
    updateBtn->setObjectName(QStringLiteral("updateBtn"));
    QObject::connect(updateBtn, &QPushButton::clicked, updateBtn, [this, npmSelect, registry] {
        if (!envStatus.NpmInstalled) {
            appendLog(QStringLiteral("[设置] npm 未安装，无法更新镜像源"));
            showToast(QStringLiteral("✖ npm 未安装"));
            return;
        }
        const int chosen = npmSelect->currentIndex();
        const Mirror* mirror =
            chosen >= 0 && chosen < static_cast<int>(npmMirrors().size()) ? &npmMirrors()[static_cast<std::size_t>(chosen)]
                                                                           : nullptr;
        if (!mirror) {
            appendLog(QStringLiteral("[设置] 请先选择一个镜像源"));
            return;
        }
        const std::string url(mirror->url);
        appendLog(QStringLiteral("[设置] 执行: npm config set registry ") + qs(url));
        registry->change(
            url,
            [this](const Output& out) {
                if (out.err) appendLog(QStringLiteral("[设置] 设置失败: ") + qs(out.err.text()));
                else appendLog(QStringLiteral("[设置] 设置成功: ") + qs(out.bytes));
            },
            [this] { showToast(QStringLiteral("✔ 已更新")); });
    });

    // Speed test: one row per registry, filled in as each one answers.
    auto* speedBtn = makeButton(QStringLiteral("测速"), QStringLiteral("speed"), Importance::Medium);
    speedBtn->setObjectName(QStringLiteral("speedTestBtn"));
    auto* speedRows = new QWidget;
    speedRows->setObjectName(QStringLiteral("speedRows"));
    auto* grid = new QGridLayout(speedRows);
    grid->setContentsMargins(0, 0, 0, 0);
    QList<QLabel*> names, times;
    for (int i = 0; i < static_cast<int>(npmMirrors().size()); ++i) {
        auto* name = makeLabel(QString());
        name->setObjectName(QStringLiteral("speedName%1").arg(i));
        auto* time = makeLabel(QString());
        time->setObjectName(QStringLiteral("speedTime%1").arg(i));
        grid->addWidget(name, i, 0);
        grid->addWidget(time, i, 1);
        names << name;
        times << time;
    }
    grid->setColumnStretch(0, 1);
    auto redraw = [this, currentLabel, names, times, npmSelect, speedBtn] {
        showSpeedState(*this, currentLabel, names, times, npmSelect, speedBtn);
    };
    RegistrySpeedTest* test = speedTester();
    auto chooseFastest = [test, npmSelect] {
        if (const int fastest = fastestResult(test->results()); fastest >= 0) npmSelect->setCurrentIndex(fastest);
    };
    QObject::connect(test, &RegistrySpeedTest::started, speedBtn, redraw);
    QObject::connect(test, &RegistrySpeedTest::answered, speedBtn, redraw);
    QObject::connect(test, &RegistrySpeedTest::finished, speedBtn, [redraw, chooseFastest] {
        redraw();
        chooseFastest();
    });
    QObject::connect(speedBtn, &QPushButton::clicked, speedBtn, [this] { startSpeedTest(); });
    // The label, the buttons and the mark of the current registry follow npm's answers.
    auto showRegistry = [registry, currentLabel, refreshBtn, updateBtn, redraw] {
        currentLabel->setText(registry->text());
        currentLabel->setAccessibleName(registry->text());
        showBusy(refreshBtn, registry->busy());
        showBusy(updateBtn, registry->busy());
        redraw();
    };
    QObject::connect(registry, &NpmRegistry::changed, currentLabel, showRegistry);
    showRegistry();
    if (!test->running()) chooseFastest();

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    top->addWidget(currentLabel, 1);
    top->addWidget(refreshBtn);
    box->addLayout(top);
    box->addWidget(makeSeparator());
    box->addWidget(makeLabel(QStringLiteral("选择镜像源")));
    auto* choose = new QHBoxLayout;
    choose->addWidget(npmSelect, 1);
    choose->addWidget(updateBtn);
    box->addLayout(choose);
    box->addWidget(makeSeparator());
    auto* speedTop = new QHBoxLayout;
    speedTop->addWidget(makeLabel(QStringLiteral("镜像源测速")), 1);
    speedTop->addWidget(speedBtn);
    box->addLayout(speedTop);
    box->addWidget(speedRows);
    return makeCard(QStringLiteral("npm 镜像源"), QString(), content);
}

} // namespace qv
