// The settings page's npm registry card: the registry npm uses, the selector that changes it
// and the speed test's rows.
#include "services/npm_mirrors.h"
#include "services/npm_registry.h"
#include "services/speedtest.h"
#include "theme/theme.h"
#include "ui.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace qv {
namespace {

// The registry `npm config get registry` printed, from the label that shows it.
QString configuredRegistry(const QLabel* currentLabel)
{
    // This must match the start of the text that registry->text() puts into the label. Any other
    // text gives an empty string, which sameRegistry() takes as matching no mirror.
    const QString prefix = QStringLiteral("当前源: ");
    const QString text = currentLabel->text();
    return text.startsWith(prefix) ? text.mid(prefix.size()).trimmed() : QString();
}

// Compares two registry addresses without regard to outer spaces, trailing slashes or letter case,
// so "Host/npm/" equals "host/npm". An empty `a`, meaning the registry is not known yet, matches
// nothing.
bool sameRegistry(const QString& a, std::string_view b)
{
    auto norm = [](QString s) {
        s = s.trimmed();
        while (s.endsWith(QLatin1Char('/'))) s.chop(1);
        return s.toLower();
    };
    // The length is passed along because a string_view need not end in a null character.
    return !a.isEmpty() && norm(a) == norm(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())));
}

// Rows of the speed test and the selector, drawn from the test's state.
void showSpeedState(const UI& ui, QLabel* currentLabel, const QList<QLabel*>& names, const QList<QLabel*>& times,
                    QLabel* note, QComboBox* select, QPushButton* button)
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
    // Which way the figures were taken: npm's, which may not be the system proxy's.
    const QString said = test ? test->note() : QString();
    note->setText(said);
    note->setAccessibleName(said);
    note->setVisible(!said.isEmpty());
    button->setEnabled(!running);
}

QComboBox* mirrorSelect()
{
    auto* select = new QComboBox;
    select->setObjectName(QStringLiteral("npmSelect"));
    select->setAccessibleName(QStringLiteral("选择镜像源"));
    for (const Mirror& m : npmMirrors()) select->addItem(m.label);
    select->setPlaceholderText(QStringLiteral("请选择..."));
    // Adding the first item to an empty combo box selects it. Setting -1 afterwards brings back
    // the placeholder, and changeRegistry() then asks for a choice instead of taking the first
    // mirror.
    select->setCurrentIndex(-1);
    return select;
}

// "更新": sets npm's registry to the mirror in row `chosen` of the selector.
void changeRegistry(UI& ui, NpmRegistry& registry, int chosen)
{
    if (!ui.envStatus.NpmInstalled) {
        ui.appendLog(QStringLiteral("[设置] npm 未安装，无法更新镜像源"));
        ui.showToast(QStringLiteral("✖ npm 未安装"));
        return;
    }
    const Mirror* mirror = chosen >= 0 && chosen < static_cast<int>(npmMirrors().size())
                               ? &npmMirrors()[static_cast<std::size_t>(chosen)]
                               : nullptr;
    if (!mirror) {
        ui.appendLog(QStringLiteral("[设置] 请先选择一个镜像源"));
        return;
    }
    const std::string url(mirror->url);
    ui.appendLog(QStringLiteral("[设置] 执行: npm config set registry ") + qs(url));
    UI* target = &ui;
    registry.change(
        url,
        [target](const Output& out) {
            if (!out.err) {
                target->appendLog(QStringLiteral("[设置] 设置成功: ") + qs(out.bytes));
                return;
            }
            target->appendLog(QStringLiteral("[设置] 设置失败: ") + qs(out.err.text()));
            if (const auto reason = explainFailure(out.bytes + "\n" + out.err.text(), target->npmProxy)) {
                target->appendLog(QStringLiteral("[原因] ") + qs(reason->cause));
                target->appendLog(QStringLiteral("[建议] ") + qs(reason->advice));
            }
        },
        [target] { target->showToast(QStringLiteral("✔ 已更新")); });
}

struct SpeedRows {
    QWidget* widget;
    QList<QLabel*> names, times;
    QLabel* note;
};

// One row per registry: its name and its time, filled in by showSpeedState.
SpeedRows speedRows(const UI& ui)
{
    SpeedRows rows{new QWidget, {}, {}, nullptr};
    rows.widget->setObjectName(QStringLiteral("speedRows"));
    auto* grid = new QGridLayout(rows.widget);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < static_cast<int>(npmMirrors().size()); ++i) {
        auto* name = makeLabel(QString());
        name->setObjectName(QStringLiteral("speedName%1").arg(i));
        auto* time = makeLabel(QString());
        time->setObjectName(QStringLiteral("speedTime%1").arg(i));
        grid->addWidget(name, i, 0);
        grid->addWidget(time, i, 1);
        rows.names << name;
        rows.times << time;
    }
    rows.note = makeLabel(QString(), {.color = ui.isDark ? textSecondary : textSecondaryLight, .wrap = true});
    rows.note->setObjectName(QStringLiteral("speedNote"));
    rows.note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows.note->hide();
    grid->addWidget(rows.note, static_cast<int>(npmMirrors().size()), 0, 1, 2);
    grid->setColumnStretch(0, 1);
    return rows;
}

// `wide` takes the row's spare width, `button` sits at its right end.
QHBoxLayout* rowOf(QWidget* wide, QPushButton* button)
{
    // The layout has no parent yet; the caller hands it over with addLayout(), which also puts
    // both widgets under the card's content widget.
    auto* row = new QHBoxLayout;
    row->addWidget(wide, 1);
    row->addWidget(button);
    return row;
}

} // namespace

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

    QComboBox* npmSelect = mirrorSelect();
    auto* updateBtn = makeButton(QStringLiteral("更新"), QStringLiteral("confirm"), Importance::High);
    updateBtn->setObjectName(QStringLiteral("updateBtn"));
    QObject::connect(updateBtn, &QPushButton::clicked, updateBtn,
                     [this, npmSelect, registry] { changeRegistry(*this, *registry, npmSelect->currentIndex()); });

    // Speed test: one row per registry, filled in as each one answers.
    auto* speedBtn = makeButton(QStringLiteral("测速"), QStringLiteral("speed"), Importance::Medium);
    speedBtn->setObjectName(QStringLiteral("speedTestBtn"));
    const SpeedRows rows = speedRows(*this);
    auto redraw = [this, currentLabel, rows, npmSelect, speedBtn] {
        showSpeedState(*this, currentLabel, rows.names, rows.times, rows.note, npmSelect, speedBtn);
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
    box->addLayout(rowOf(currentLabel, refreshBtn));
    box->addWidget(makeSeparator());
    box->addWidget(makeLabel(QStringLiteral("选择镜像源")));
    box->addLayout(rowOf(npmSelect, updateBtn));
    box->addWidget(makeSeparator());
    box->addLayout(rowOf(makeLabel(QStringLiteral("镜像源测速")), speedBtn));
    box->addWidget(rows.widget);
    return makeCard(QStringLiteral("npm 镜像源"), QString(), content);
}

} // namespace qv
