// The home page: its loading view, the install button, why the last run failed and the script
// output.
#include "pages/home/home_log_view.h"
#include "theme/theme.h"
#include "ui.h"
#include "widgets/widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace qv {

namespace {

QWidget* centered(QWidget* w)
{
    auto* row = new QWidget;
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->addStretch(1);
    box->addWidget(w);
    box->addStretch(1);
    return row;
}

QLabel* blank() { return makeLabel(QString()); }

// The room of an empty line, which gives way when the window is too low for all the page holds
// (a failed run's notice and a script window's line at 900 x 600): a set minimum height takes the
// place of the one the text would ask for.
void addGap(QVBoxLayout* box)
{
    QLabel* gap = blank();
    gap->setMinimumHeight(1);
    box->addWidget(gap);
}

// "Quorvane：" and the installed version, or "未安装".
QWidget* statusRow(const EnvStatus& env)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("statusRow"));
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* name = makeLabel(QStringLiteral("Quorvane："), {.bold = true, .pixelSize = 14, .color = statusLabelColor});
    name->setObjectName(QStringLiteral("statusName"));
    const bool installed = env.QuorvaneInstalled;
    auto* text = makeLabel(installed ? QStringLiteral("v") + qs(env.QuorvaneVersion) : QStringLiteral("未安装"),
                           {.bold = true, .pixelSize = 14, .color = installed ? mildGreenColor : dangerColor});
    text->setObjectName(QStringLiteral("statusText"));
    box->addStretch(1);
    box->addWidget(name);
    box->addWidget(text);
    box->addStretch(1);
    return row;
}

} // namespace

QWidget* UI::buildHome()
{
    auto* keepOnTopBtn = makeButton(QString(), QString(), Importance::Low);
    keepOnTopBtn->setObjectName(QStringLiteral("keepOnTopBtn"));
    QObject::connect(keepOnTopBtn, &QPushButton::clicked, keepOnTopBtn, [this, keepOnTopBtn] {
        homeKeepOnTop = !homeKeepOnTop;
        refreshKeepOnTopBtn(keepOnTopBtn);
        setWindowTopMost(homeKeepOnTop);
        if (homeInstalling) homeKeepOnTopChanged = true;
    });
    refreshKeepOnTopBtn(keepOnTopBtn);

    QWidget* body = envReady ? buildHomeContent() : buildHomeLoading();

    // The switch floats over the body's top-right corner: an aligned item in the same grid cell
    // takes only its own size, so the rest of the body stays reachable.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("homePage"));
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    const int inner = static_cast<int>(currentTheme().Size(SizeRole::InnerPadding));
    auto* overlay = new QWidget;
    overlay->setObjectName(QStringLiteral("keepOnTopOverlay"));
    auto* overlayBox = new QHBoxLayout(overlay);
    overlayBox->setContentsMargins(inner, inner, inner, inner);
    overlayBox->addWidget(keepOnTopBtn);
    // The switch first, so that Tab reaches it first, as it reads at the top of the page.
    grid->addWidget(overlay, 0, 0, Qt::AlignTop | Qt::AlignRight);
    grid->addWidget(body, 0, 0);
    overlay->raise();
    return page;
}

void UI::refreshKeepOnTopBtn(QPushButton* button)
{
    button->setText(homeKeepOnTop ? QStringLiteral("窗口置顶：开") : QStringLiteral("窗口置顶：关"));
    button->setAccessibleName(button->text());
    setImportance(button, homeKeepOnTop ? Importance::High : Importance::Low);
}

QWidget* UI::buildHomeLoading()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("homeLoading"));
    auto* spinner = new Spinner(48);
    spinner->setObjectName(QStringLiteral("homeLoadingSpinner"));
    spinner->start();

    auto* box = new QVBoxLayout;
    box->addWidget(spinner, 0, Qt::AlignHCenter);
    box->addWidget(blank());
    box->addWidget(makeLabel(QStringLiteral("正在检测环境，请稍候..."),
                             {.bold = true,
                              .pixelSize = 16,
                              .color = isDark ? textPrimary : textPrimaryLight,
                              .alignment = Qt::AlignCenter}));

    auto* outer = new QVBoxLayout(view);
    outer->addStretch(1);
    outer->addLayout(box);
    outer->addStretch(1);
    return view;
}

QWidget* UI::buildHomeContent()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("homeContent"));
    auto* box = new QVBoxLayout(view);
    const int pad = padding();
    box->setContentsMargins(pad * 2, pad * 2, pad * 2, pad * 2);

    box->addStretch(1);
    auto* title = makeLabel(QStringLiteral("Quorvane 一键安装"),
                            {.bold = true, .pixelSize = 32, .color = accentColor, .alignment = Qt::AlignCenter});
    title->setObjectName(QStringLiteral("homeTitle"));
    box->addWidget(title);
    addGap(box);
    box->addWidget(makeLabel(QStringLiteral("Windows 版 · 通过脚本自动部署 AI 助手环境"),
                             {.italic = true, .alignment = Qt::AlignCenter}));
    addGap(box);

    box->addWidget(statusRow(envStatus));
    if (QWidget* offer = buildUpdateOffer(false)) box->addWidget(offer);
    addGap(box);

    auto* installBtn = makeButton(QStringLiteral("安装 Windows 版"), QString(), Importance::High);
    installBtn->setObjectName(QStringLiteral("installBtn"));
    QObject::connect(installBtn, &QPushButton::clicked, installBtn, [this] { startHomeInstall(); });
    homeInstallBtn = installBtn;
    auto* stopBtn = makeButton(QStringLiteral("停止"), QString(), Importance::Danger);
    stopBtn->setObjectName(QStringLiteral("stopBtn"));
    QObject::connect(stopBtn, &QPushButton::clicked, stopBtn, [this] { stopHomeInstall(); });
    homeStopBtn = stopBtn;

    auto* loadingBox = new QWidget;
    loadingBox->setObjectName(QStringLiteral("loadingBox"));
    auto* loadingLayout = new QVBoxLayout(loadingBox);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->addWidget(blank());
    loadingLayout->addWidget(makeLabel(QStringLiteral("安装进行中，请稍等..."), {.italic = true, .alignment = Qt::AlignCenter}));
    auto* progress = new Spinner(28);
    progress->setObjectName(QStringLiteral("installSpinner"));
    loadingLayout->addWidget(progress, 0, Qt::AlignHCenter);

    box->addWidget(centered(installBtn));
    box->addWidget(centered(stopBtn));
    box->addWidget(centered(loadingBox));
    // Hidden, it takes no room: the layout leaves out hidden widgets and their spacing.
    box->addWidget(scriptWindowHint(), 0, Qt::AlignHCenter);
    if (QWidget* notice = buildFailureNotice(false)) {
        box->addSpacing(pad);
        box->addWidget(notice);
    }
    box->addStretch(1);
    // Only once they have a parent: a widget without one that is made visible shows as a window.
    installBtn->setVisible(!homeInstalling);
    if (homeStarting) showBusy(installBtn, true); // a run's program is being started
    guardOperationButton(installBtn);
    stopBtn->setVisible(homeInstalling);
    showBusy(stopBtn, homeInstalling && !homeInstallCmd); // the script has ended; detection runs
    loadingBox->setVisible(homeInstalling);
    if (homeInstalling) progress->start();

    box->addWidget(scriptOutput());

    rebuildHomeLog();
    return view;
}

// The one script-output view, made with the first content view and moved into every later one.
QWidget* UI::scriptOutput()
{
    if (!homeLogWidget) {
        homeLogWidget = new HomeLogView;
        auto* scroll = new QWidget;
        scroll->setObjectName(QStringLiteral("homeLogScroll"));
        // 800 wide at the starting size; narrower only when a small screen leaves no more room.
        scroll->setMinimumSize(440, 200);
        auto* scrollBox = new QVBoxLayout(scroll);
        scrollBox->setContentsMargins(0, 0, 0, 0);
        scrollBox->addWidget(homeLogWidget);
        homeLogScroll = scroll;
    }
    auto* output = new QWidget;
    output->setObjectName(QStringLiteral("homeOutput"));
    auto* outputBox = new QVBoxLayout(output);
    outputBox->setContentsMargins(0, 0, 0, 0);
    auto* header = new QWidget;
    auto* headerBox = new QHBoxLayout(header);
    headerBox->setContentsMargins(0, 0, 0, 0);
    headerBox->addWidget(makeLabel(QStringLiteral("脚本输出"), {.bold = true}));
    headerBox->addStretch(1);
    outputBox->addWidget(header);
    outputBox->addWidget(homeLogScroll, 1); // moves the one view out of the previous page
    return output;
}

void UI::appendHomeLog(const QString& line)
{
    homeLogLines.append(line);
    rebuildHomeLog();
}

void UI::rebuildHomeLog()
{
    if (!homeLogWidget) return;
    homeLogWidget->sync(homeLogLines);
    scheduleLogScroll();
}

void UI::scheduleLogScroll()
{
    std::lock_guard<std::mutex> lock(logScrollMu);
    if (!logScrollTimer) {
        // One timer restarted by every rewrite: a burst ends in one scroll, 30 ms after its last line.
        logScrollTimer = new QTimer(homeLogWidget);
        logScrollTimer->setSingleShot(true);
        logScrollTimer->setInterval(kLogScrollDelayMs);
        QObject::connect(logScrollTimer, &QTimer::timeout, homeLogWidget, [this] {
            if (!homeLogScroll || !homeLogWidget) return;
            HomeLogView* view = homeLogWidget;
            ++view->scrollSteps;
            // Measured like the estimate, with the view's real line height and margins, counting
            // wrapped lines as the lines they take on screen.
            QTextDocument* doc = view->document();
            int lines = doc->lineCount();
            if (lines > 0 && doc->lastBlock().text().isEmpty()) --lines; // the text ends with "\n"
            const int padding = static_cast<int>(2 * doc->documentMargin()) + 2 * view->frameWidth();
            const LogScrollTarget target =
                logScrollTarget(lines, homeLogScroll->height(), view->fontMetrics().lineSpacing(), padding);
            // The bar counts lines, not pixels: a positive offset means "show the end".
            QScrollBar* bar = view->verticalScrollBar();
            bar->setValue(target.offset > 0 ? bar->maximum() : 0);
            view->viewport()->update();
        });
    }
    logScrollTimer->start();
}

} // namespace qv
