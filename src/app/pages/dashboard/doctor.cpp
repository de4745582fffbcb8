/*
 * Runs the environment checks on background threads, draws their results as rows of the dashboard,
 * and offers fixes and a report for the clipboard. startDoctor resets the shared DoctorState,
 * gives the run a new number and queues the jobs; each answer returns to the window through
 * takeCheckResult or takeRegistryFinding, which store it, count it off and ask for a redraw.
 * Widgets are rebuilt from the state and not edited one by one, so the state has to change before
 * refresh is called. A fix runs as an operation of the UI and brings fresh results for the rows it
 * touches, or a new run.
 */
#include "pages/dashboard/doctor.h"
#include "pages/dashboard/dashboard.h"
#include "pages/dashboard/doctor_rows.h"

#include "pages/dashboard/script_actions.h"
#include "services/background.h"
#include "services/speedtest.h"
#include "theme/theme.h"
#include "ui.h"
#include "widgets/colored_dot.h"
#include "widgets/widgets.h"

#include "core/common/version.h"
#include "core/process/process.h"
#include "core/settings/assistant_config.h"
#include "core/system/fsutil.h"
#include "core/system/stored_env.h"

#include <nlohmann/json.hpp>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace qv {
namespace {

// The rows in order, each check's key (its row's object name) and its name before its result is in.
struct CheckRow {
    CheckId id;
    const char* key;
    const char* title;
};
// The position in this array is also the index into DoctorState::checks, so moving an entry moves
// both the row on screen and its slot.
constexpr std::array kOrder{
    CheckRow{CheckId::Node, "node", "Node.js 版本"},
    CheckRow{CheckId::NpmGlobalPath, "npmPath", "npm 全局目录在 Path 中"},
    CheckRow{CheckId::Quorvane, "quorvane", "新终端中的 Quorvane"},
    CheckRow{CheckId::WindowsPowerShellPolicy, "powershellPolicy", "Windows PowerShell 执行策略"},
    CheckRow{CheckId::PwshPolicy, "pwshPolicy", "PowerShell 7 执行策略"},
    CheckRow{CheckId::NetworkProxy, "proxy", "网络代理"}, // with the npm 源 row (doctor_network.cpp)
};
// The registry finding has no CheckId and no slot in checks, yet a run waits for it too: 6 rows
// and 1 registry finding make 7 answers.
constexpr int kRegistryChecks = 1;

// Creates the record on first use, so callers always get a valid one. Whether a diagnosis was ever
// started shows in checks, which is empty until startDoctor sizes it, and not in the record's
// existence.
DoctorState& state(UI& ui)
{
    if (!ui.doctor) ui.doctor = std::make_shared<DoctorState>();
    return *ui.doctor;
}

// An id without an entry in kOrder would end up in slot 0, the Node.js row, so every check that
// reports a result needs an entry there.
std::size_t slotOf(CheckId id)
{
    for (std::size_t i = 0; i < kOrder.size(); ++i)
        if (kOrder[i].id == id) return i;
    return 0;
}

const QString kRegistryTitle = QStringLiteral("npm 源");

// Reads the stored paths afresh for every check: a fix may have changed them since the last one.
CheckResult runCheck(CheckId id)
{
    const SearchPaths paths = currentSearchPaths();
    switch (id) {
    case CheckId::Node: return checkNode(paths);
    case CheckId::NpmGlobalPath: return checkNpmGlobalPath(paths);
    case CheckId::Quorvane: return checkQuorvane(paths);
    case CheckId::WindowsPowerShellPolicy: return checkExecutionPolicy(Shell::WindowsPowerShell, paths);
    // Leaves the switch for the return below, which gives every path a value. NetworkProxy is
    // listed so that the switch names it, but startDoctor does not queue it through here.
    case CheckId::PwshPolicy:
    case CheckId::NetworkProxy: break; // the network rows have a job of their own
    }
    return checkExecutionPolicy(Shell::Pwsh, paths);
}

// Fail has no return of its own, so the function ends in one for every value, and an unexpected
// value would get the alarming colour instead of a harmless one.
QColor stateColor(CheckState s)
{
    switch (s) {
    case CheckState::Pass: return mildGreenColor;
    case CheckState::Warn: return mildOrangeColor;
    case CheckState::Fail: break;
    }
    return dangerColor;
}

QString stateText(CheckState s) { return QString::fromUtf8(checkStateText(s)); }

// Three cases: never asked gives an empty text, asked but unanswered gives a waiting note, and a
// finding gives "[state] summary", with the registry address on a line above it when one is known.
QString registryReportText(const DoctorState& st)
{
    if (!st.registry) return st.registryAsked ? QStringLiteral("（检测中）") : QString();
    const RegistryFinding& f = *st.registry;
    QString t = QStringLiteral("[%1] %2").arg(stateText(f.state), f.summary);
    if (!f.url.isEmpty()) t = QStringLiteral("当前源：") + f.url + QLatin1Char('\n') + t;
    return t;
}

// ---------------------------------------------------------------- rows

void refresh(UI& ui);
// Declared ahead because the calls form a ring: refresh builds the fix buttons, their clicks reach
// applyFix, and applyFix asks for a redraw.
void refreshSoon(UI& ui);

void logResult(UI& ui, const QString& title, CheckState s, const QString& summary)
{
    // All three texts go into one arg call, so a "%1" that happens to stand in a summary stays as
    // it is and is not filled in by a later replacement.
    ui.appendLog(QStringLiteral("[检测] %1：%2 — %3").arg(title, stateText(s), summary));
}

// Counts one answer off and logs the totals on the last. The answer must already be stored when
// this is called, or the last one would be missing from the sums.
void finishOne(UI& ui)
{
    DoctorState& st = state(ui);
    // With 7 answers expected, six calls leave here and the seventh goes on to count.
    if (--st.pending > 0) return;
    // Indexed by the numeric value of CheckState, so this and the log line below depend on pass,
    // warn and fail being 0, 1 and 2.
    int counts[3] = {0, 0, 0};
    for (const auto& c : st.checks)
        if (c) ++counts[static_cast<int>(c->state)];
    if (st.registry) ++counts[static_cast<int>(st.registry->state)];
    ui.appendLog(QStringLiteral("[检测] 环境诊断完成：通过 %1 项，警告 %2 项，失败 %3 项")
                     .arg(counts[0])
                     .arg(counts[1])
                     .arg(counts[2]));
}

// Stores without counting, so a row checked again after a fix can replace its old result while
// pending stays untouched. checks must have been sized by startDoctor before.
void takeResult(UI& ui, CheckResult r)
{
    DoctorState& st = state(ui);
    // Logged first, because the next statement moves the texts out of r.
    logResult(ui, qs(r.title), r.state, qs(r.summary));
    st.checks[slotOf(r.id)] = std::move(r);
}


// Made on the worker thread and handed to the window as one piece. rechecked stays empty for the
// npm proxy fixes, whose rows are asked again by a new run.
struct FixAnswer {
    FixOutcome outcome;
    std::vector<CheckResult> rechecked; // the rows the change affects, checked again
};

void applyFix(UI& ui, const CheckResult& r)
{
    // Kept as a value for the background job. r belongs to the click handler of a button that
    // refresh takes off the page while the job is still running.
    const Fix fix = r.fix;
    if (ui.operationRefused()) return; // before the question: there is nothing to answer
    if (!confirmDialog(ui.window, QStringLiteral("确认修复"),
                       qs(fix.description) + QStringLiteral("\n\n确定要进行这项修改吗？")))
        return;
    ui.appendLog(QStringLiteral("[操作] 修复“%1”：%2").arg(qs(r.title), qs(fix.description)));
    // Handed over before this function begins an operation of its own; it also returns without a
    // recheck, so the rows keep their old results until the next diagnosis.
    if (fix.kind == FixKind::PortableNode) {
        runScriptAction(ui, nodeInstallAction());
        return;
    }
    const bool proxy = fix.kind == FixKind::RemoveNpmProxy || fix.kind == FixKind::UseProxyForNpm;
    const Operation op = fix.kind == FixKind::AddToUserPath ? Operation::PathFix
                         : proxy                            ? Operation::ProxyFix
                                                            : Operation::PolicyFix;
    // The earlier test came before the dialog, and things may have changed while it was open, so
    // the operation can still be refused here. Once begun, it is ended in the completion step with
    // the same op, whether the fix worked or not.
    if (!ui.beginOperation(op)) return;
    DoctorState& st = state(ui);
    const CheckId id = r.id;
    // Must come before refresh, since fixButton looks the id up here to draw the new button busy.
    st.fixing.insert(id);
    refresh(ui);
    UI* target = &ui;
    runInBackground(
        ui.window,
        [fix, proxy] {
            FixAnswer a;
            if (proxy) {
                // The network rows are judged on the network again by a new 环境诊断.
                a.outcome = applyNpmProxyFix(fix);
                return a;
            }
            a.outcome = fix.kind == FixKind::AddToUserPath ? applyUserPathFix(fix.folder)
                                                           : applyExecutionPolicyFix(fix.shell);
            // Read after the fix, so the recheck judges the paths it left behind. This happens
            // after a failed fix as well, and the rows then show the state that is really there.
            const SearchPaths paths = currentSearchPaths();
            // A new folder in Path can change two answers, whether npm's directory is listed and
            // whether the command is found; a policy change concerns one shell only.
            if (fix.kind == FixKind::AddToUserPath) a.rechecked = {checkNpmGlobalPath(paths), checkQuorvane(paths)};
            else a.rechecked = {checkExecutionPolicy(fix.shell, paths)};
            return a;
        },
        [target, id, op, proxy](FixAnswer a) {
            DoctorState& st = state(*target);
            // Both the mark and the operation are gone before the redraw is queued, so a button
            // that is still offered comes back ready.
            st.fixing.erase(id);
            target->endOperation(op);
            if (a.outcome.err) {
                target->appendLog(QStringLiteral("[错误] 修复失败：") + qs(a.outcome.err.text()));
                target->showToast(QStringLiteral("✖ 修复失败"));
            } else {
                target->appendLog(QStringLiteral("[操作] ") + qs(a.outcome.message));
                // Success without a change means that there was nothing left to do; the toast then
                // shows the outcome's own message instead of claiming a repair.
                target->showToast(a.outcome.changed ? QStringLiteral("✔ 已修复") : qs(a.outcome.message));
            }
            // Goes to takeResult and not takeCheckResult: no run is waiting for these, so nothing
            // may be counted off.
            for (CheckResult& c : a.rechecked) takeResult(*target, std::move(c));
            refreshSoon(*target);
            // npm's way has changed: both network rows are asked again.
            if (proxy && !a.outcome.err) startDoctor(*target);
        });
}

QWidget* resultRow(UI& ui, const QString& key, const QString& title, std::optional<CheckState> s,
                   const QString& summary, const QStringList& details, QPushButton* button)
{
    const QColor secondary = ui.isDark ? textSecondary : textSecondaryLight;
    const bool outdated = state(ui).outdated;
    // Grey stands for two things, a check without an answer and a result that is out of date. An
    // outdated row keeps its state text and loses only its colour.
    const QColor color = s && !outdated ? stateColor(*s) : secondary;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("doctor_") + key);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);

    auto* dotBox = new QVBoxLayout;
    dotBox->setContentsMargins(0, 5, 0, 0); // level with the first line of text
    dotBox->addWidget(coloredDot(color));
    dotBox->addStretch(1);
    box->addLayout(dotBox);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    QLabel* stateLabel =
        makeLabel(s ? stateText(*s) : QStringLiteral("检测中..."), {.bold = true, .pixelSize = 14, .color = color});
    stateLabel->setObjectName(QStringLiteral("state"));
    QLabel* titleLabel = makeLabel(
        title, {.bold = true, .pixelSize = 14, .color = outdated ? secondary : ui.isDark ? textPrimary : textPrimaryLight});
    titleLabel->setObjectName(QStringLiteral("title"));
    head->addWidget(stateLabel);
    head->addWidget(titleLabel);
    head->addStretch(1);
    text->addLayout(head);
    if (!summary.isEmpty()) {
        QLabel* l = makeLabel(summary, {.color = outdated ? secondary : QColor(), .wrap = true});
        l->setObjectName(QStringLiteral("summary"));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->addWidget(l);
    }
    if (!details.isEmpty()) {
        QLabel* l = makeLabel(details.join(QLatin1Char('\n')), {.color = secondary, .wrap = true});
        l->setObjectName(QStringLiteral("details"));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->addWidget(l);
    }
    box->addLayout(text, 1);
    if (button) {
        button->setObjectName(QStringLiteral("fixBtn"));
        box->addWidget(button, 0, Qt::AlignVCenter);
    }
    return row;
}

QPushButton* fixButton(UI& ui, const CheckResult& r)
{
    QString label;
    switch (r.fix.kind) {
    // Null tells resultRow to leave the button out.
    case FixKind::None: return nullptr;
    case FixKind::PortableNode: label = QStringLiteral("安装便携版Node.js"); break;
    case FixKind::AddToUserPath: label = QStringLiteral("加入用户 Path"); break;
    case FixKind::SetExecutionPolicy: label = QStringLiteral("设为 RemoteSigned"); break;
    case FixKind::RemoveNpmProxy: label = QStringLiteral("移除 npm 的代理"); break;
    case FixKind::UseProxyForNpm: label = QStringLiteral("让 npm 使用系统代理"); break;
    }
    auto* b = makeButton(label, QStringLiteral("build"), Importance::Warning);
    // Busy is read from the state, because every redraw makes a new button that knows nothing of
    // the click on the old one.
    showBusy(b, state(ui).fixing.count(r.id) > 0);
    ui.guardOperationButton(b);
    // The result is captured by value: a new run or a recheck overwrites the slot in checks while
    // this button may still exist.
    QObject::connect(b, &QPushButton::clicked, b, [&ui, r] { applyFix(ui, r); });
    return b;
}

QWidget* rows(UI& ui)
{
    DoctorState& st = state(ui);
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("doctorRows"));
    auto* box = new QVBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    // Empty means that no run has been started yet. Past this point checks has one slot for each
    // entry of kOrder, which the indexing below relies on.
    if (st.checks.empty()) {
        QLabel* hint = makeLabel(QStringLiteral("检查新打开的终端能否运行 Quorvane：Node.js 版本、npm 全局目录是否在 "
                                                "Path 中、quorvane 命令、PowerShell 执行策略、npm 的网络代理和 npm 源。"),
                                 {.color = ui.isDark ? textSecondary : textSecondaryLight, .wrap = true});
        hint->setObjectName(QStringLiteral("doctorHint"));
        box->addWidget(hint);
        return w;
    }
    if (st.outdated) {
        QLabel* notice = makeLabel(qs(kOutdatedNotice),
                                   {.bold = true, .color = ui.isDark ? textSecondary : textSecondaryLight, .wrap = true});
        notice->setObjectName(QStringLiteral("doctorOutdated"));
        box->addWidget(notice);
    }
    // A fix offered for another environment could change the wrong thing: only a new run offers them.
    const bool offerFixes = !st.outdated;
    bool portableShown = false; // one button for the one installation, on the first row that needs it
    for (std::size_t i = 0; i < kOrder.size(); ++i) {
        const std::optional<CheckResult>& c = st.checks[i];
        // A slot without a result is drawn with the provisional title from kOrder; once the answer
        // is in, the result's own title takes over.
        if (!c) {
            box->addWidget(resultRow(ui, QLatin1String(kOrder[i].key), QString::fromUtf8(kOrder[i].title), std::nullopt, {},
                                     {}, nullptr));
            continue;
        }
        QStringList details;
        for (const std::string& d : c->details) details << qs(d);
        if (c->timedOut) details << QStringLiteral("（超过时间限制，已被停止）");
        const bool portable = c->fix.kind == FixKind::PortableNode;
        // If rows 1 and 3 both ask for the portable Node.js, row 1 gets the button and row 3 gets
        // null, since portableShown is already set. Fixes of other kinds are not limited in this
        // way.
        QPushButton* fix = !offerFixes || (portable && portableShown) ? nullptr : fixButton(ui, *c);
        portableShown = portableShown || portable;
        box->addWidget(resultRow(ui, QLatin1String(kOrder[i].key), qs(c->title), c->state, qs(c->summary), details, fix));
    }
    if (!st.registry) {
        box->addWidget(resultRow(ui, QStringLiteral("registry"), kRegistryTitle, std::nullopt, {}, {}, nullptr));
    } else {
        QPushButton* toSpeedTest = nullptr;
        if (st.registry->pointToSpeedTest && offerFixes) {
            toSpeedTest = makeButton(QStringLiteral("前往测速"), QStringLiteral("speed"), Importance::Medium);
            QObject::connect(toSpeedTest, &QPushButton::clicked, toSpeedTest, [&ui] { ui.showSpeedTest(); });
        }
        box->addWidget(resultRow(ui, QStringLiteral("registry"), kRegistryTitle, st.registry->state,
                                 st.registry->summary, {}, toSpeedTest));
    }
    return w;
}

QWidget* content(UI& ui)
{
    DoctorState& st = state(ui);
    auto* run = makeButton(QStringLiteral("环境诊断"), QStringLiteral("search"), Importance::Medium);
    run->setObjectName(QStringLiteral("doctorRunBtn"));
    showBusy(run, st.running());
    QObject::connect(run, &QPushButton::clicked, run, [&ui] { startDoctor(ui); });
    auto* copy = makeButton(QStringLiteral("复制诊断信息"), QStringLiteral("copy"), Importance::Low);
    copy->setObjectName(QStringLiteral("doctorCopyBtn"));
    QObject::connect(copy, &QPushButton::clicked, copy, [&ui] { copyDoctorReport(ui); });

    auto* w = new QWidget;
    auto* box = new QVBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    auto* title = new QHBoxLayout;
    title->addWidget(makeLabel(QStringLiteral("诊断与修复")));
    title->addStretch(1);
    title->addWidget(copy);
    title->addWidget(run);
    box->addLayout(title);
    QFrame* card = makeCard(QString(), QString(), rows(ui));
    card->setObjectName(QStringLiteral("doctorCard"));
    box->addWidget(card);
    // The fixes wait for a script's window like the other buttons; the line says so by them.
    QWidget* hint = ui.scriptWindowHint();
    hint->setObjectName(QStringLiteral("doctorScriptWindowHint"));
    box->addWidget(hint);
    return w;
}

// Replaces the section's content in place: a result changes one section, not the whole page.
void refresh(UI& ui)
{
    // With no section on the page there is nothing to redraw. The results stay in the state, and
    // doctorSection draws them from there when the page is built.
    QWidget* section = state(ui).section;
    if (!section) return;
    QLayout* box = section->layout();
    // The old content may hold the button whose click got us here: it leaves the page now and is
    // deleted once that click is over.
    while (QLayoutItem* item = box->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // Hidden before it loses its parent, because a widget without a parent counts as a
            // window of its own.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        // takeAt passes the layout item to the caller. Deleting it does not delete the widget it
        // held, which has its own deferred deletion.
        delete item;
    }
    box->addWidget(content(ui));
}

// Results tend to arrive together (the checks start together and most end quickly): the rows
// are rebuilt once after the burst, not once per result.
void refreshSoon(UI& ui)
{
    DoctorState& st = state(ui);
    if (st.refreshQueued) return;
    st.refreshQueued = true;
    UI* target = &ui;
    // A timer of zero fires once control is back in the event loop. The window is its context
    // object, so the step is dropped if the window is destroyed first.
    QTimer::singleShot(0, ui.window, [target] {
        // Cleared before the redraw, so a request made from here on queues a new one instead of
        // being swallowed.
        state(*target).refreshQueued = false;
        refresh(*target);
    });
}

// Values of the assistant's configuration file that must never leave the machine: anything under
// a name that suggests a secret, and every plugin setting.
void collectSecrets(const nlohmann::json& node, bool all, std::vector<std::string>& out)
{
    // Matches anywhere in a name and in any case, so "apiKey" and "accessToken" both count.
    // Static, as the function calls itself for every value and the pattern needs building only
    // once.
    static const QRegularExpression secretName(
        QStringLiteral("key|token|secret|password|passwd|credential|cookie|auth(?!or)"),
        QRegularExpression::CaseInsensitiveOption);
    if (node.is_string()) {
        if (all) out.push_back(node.get<std::string>());
        return;
    }
    if (node.is_array()) {
        // The elements have no names and inherit the verdict on their list: {"tokens": ["a", "b"]}
        // yields both strings.
        for (const auto& v : node) collectSecrets(v, all, out);
        return;
    }
    if (!node.is_object()) return;
    for (auto it = node.begin(); it != node.end(); ++it) {
        // Once true, it holds for everything below. In {"plugins": {"x": {"name": "n"}}} the value
        // "n" is collected, though neither "x" nor "name" matches the pattern.
        const bool secret = all || it.key() == "plugins" || secretName.match(qs(it.key())).hasMatch();
        collectSecrets(it.value(), secret, out);
    }
}

std::vector<std::string> configSecrets()
{
    std::vector<std::string> out;
    ReadResult file = readFile(joinPath(getQuorvaneConfigDir(), "quorvane.json"));
    // The depth is tested on the raw bytes before parsing, because collectSecrets goes one call
    // deeper for each level and the file's nesting would otherwise decide how much stack it uses.
    if (!file.err && !jsonNestingExceeds(file.bytes)) {
        // With exceptions turned off, malformed text gives a discarded value, which the next line
        // tests for.
        nlohmann::json doc = nlohmann::json::parse(file.bytes, nullptr, false);
        if (!doc.is_discarded()) collectSecrets(doc, false, out);
    }
    return out;
}

} // namespace

DoctorState::~DoctorState()
{
    // Their answers would otherwise reach a record that is gone.
    delete timer.data();
    delete probes.data();
}

DoctorState& doctorState(UI& ui) { return state(ui); }

void takeCheckResult(UI& ui, std::uint64_t run, CheckResult r)
{
    // An answer that carries another run's number is dropped here, before it can fill a row or be
    // counted towards the current run.
    if (state(ui).run != run) return;
    takeResult(ui, std::move(r));
    finishOne(ui);
    refreshSoon(ui);
}

void takeRegistryFinding(UI& ui, std::uint64_t run, RegistryFinding f)
{
    DoctorState& st = state(ui);
    if (st.run != run) return;
    // f is logged before it is moved into the state, and stored before finishOne, which reads
    // st.registry for the totals.
    logResult(ui, kRegistryTitle, f.state, f.summary);
    st.registry = std::move(f);
    finishOne(ui);
    refreshSoon(ui);
}

QWidget* doctorSection(UI& ui)
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("doctorSection"));
    auto* box = new QVBoxLayout(section);
    box->setContentsMargins(0, 0, 0, 0);
    // From now on refresh works on this widget. It needs the layout set above, whose items it
    // clears and fills again.
    state(ui).section = section;
    box->addWidget(content(ui));
    return section;
}

void startDoctor(UI& ui)
{
    DoctorState& st = state(ui);
    if (st.running()) return;
    const std::uint64_t run = ++st.run;
    // Every slot exists from the start and is empty, so all rows are drawn as waiting and each
    // answer finds its place.
    st.checks.assign(kOrder.size(), std::nullopt);
    st.registry.reset();
    st.registryAsked = true;
    st.outdated = false;
    // Remembers which environment this run judged, for doctorSawDetection to compare with. Before
    // the first detection there is nothing to remember, and that function fills it in later.
    st.seen = ui.envReady ? std::optional<EnvStatus>(ui.envStatus) : std::nullopt;
    // Set in full before any job starts, so no early answer can bring the count to zero, and
    // before refresh, so the rows and the run button show the new run.
    st.pending = static_cast<int>(kOrder.size()) + kRegistryChecks;
    ui.appendLog(QStringLiteral("[检测] 开始环境诊断（%1 项）").arg(st.pending));
    refresh(ui);

    // The checks wait in one queue, the light ones first, and as many threads as the doctor's
    // programs may run at once take them in turn; each hands its row over as soon as it ends.
    using UiStep = std::function<void()>;
    UI* target = &ui;
    auto jobs = std::make_shared<std::vector<std::function<UiStep()>>>();
    // Each job has two halves: the outer function runs the check on a worker thread, and the step
    // it returns carries the result and is posted to the window. Only that second half touches the
    // state.
    auto check = [&](CheckId id) {
        jobs->push_back([target, run, id]() -> UiStep {
            return [target, run, r = runCheck(id)]() mutable { takeCheckResult(*target, run, std::move(r)); };
        });
    };
    check(CheckId::Node);
    check(CheckId::Quorvane);
    check(CheckId::NpmGlobalPath);
    // One job for two rows, proxy and registry: 6 jobs in the queue bring the 7 answers that
    // pending expects.
    jobs->push_back([target, run]() -> UiStep { return networkRowsJob(target, run); });
    check(CheckId::WindowsPowerShellPolicy);
    check(CheckId::PwshPolicy);
    // Shared by the lanes, which go on after this function has returned. The atomic increment
    // gives each index to exactly one lane: 0 to 5 are taken once, and a lane that draws 6 or more
    // ends.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    // A guarded pointer, copied here on the calling thread, turns null if the window is destroyed
    // while checks are still running.
    const QPointer<QWidget> window = ui.window;
    for (int lane = 0; lane < kProgramsAtOnce; ++lane) {
        startBackground([jobs, next, window] {
            for (std::size_t i; (i = (*next)++) < jobs->size();) postToWindow(window, (*jobs)[i]());
        });
    }
}

void doctorSawDetection(UI& ui)
{
    // Looks at ui.doctor directly, since state() would create a record only to find it empty.
    if (!ui.doctor || ui.doctor->checks.empty()) return;
    DoctorState& st = *ui.doctor;
    if (!st.seen) {
        // Diagnosed before the start-up detection answered: this is the environment it saw.
        st.seen = ui.envStatus;
        return;
    }
    // Once outdated, the results stay so until startDoctor clears the mark, even if the old
    // environment comes back. The log line therefore appears at most once per run.
    if (st.outdated || *st.seen == ui.envStatus) return;
    st.outdated = true;
    ui.appendLog(QStringLiteral("[检测] 环境已变化，上次的环境诊断结果已过时"));
    refreshSoon(ui);
}

void copyDoctorReport(UI& ui)
{
    DoctorState& st = state(ui);
    ReportInputs in;
    in.programVersion = QV_VERSION;
    // Checks that have not answered yet are left out, so a report copied during a run holds only
    // the rows that are in.
    for (const auto& c : st.checks)
        if (c) in.checks.push_back(*c);
    in.checksOutdated = st.outdated;
    in.registryText = ss(registryReportText(st));
    // Log lines and settings belong to the UI, so they are copied here, before the job starts. The
    // job works on its own copy of in and adds what needs file or system access.
    for (const QString& line : ui.logLines) in.logLines.push_back(ss(line));
    if (ui.cfg.Models)
        for (const ModelProvider& p : *ui.cfg.Models) in.secrets.push_back(p.APIKey);
    UI* target = &ui;
    runInBackground(
        ui.window,
        [in]() mutable {
            in.osVersion = osVersionText();
            // Joins the values from the configuration file to the API keys gathered above, so that
            // buildReport gets both in one list.
            for (std::string& s : configSecrets()) in.secrets.push_back(std::move(s));
            return qs(buildReport(in));
        },
        [target](QString report) {
            // The clipboard may be used only from the GUI thread, so this waits for the completion
            // step.
            QGuiApplication::clipboard()->setText(report);
            target->appendLog(QStringLiteral("[操作] 已复制诊断信息到剪贴板"));
            target->showToast(QStringLiteral("已复制诊断信息"));
        });
}

} // namespace qv
