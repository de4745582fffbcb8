// The models page: the primary model and one card per configured provider.
#include "pages/models/models.h"
#include "services/background.h"
#include "ui.h"
#include "widgets/widgets.h"

#include "core/settings/assistant_config.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

namespace {

// Builds the models page and the actions on its cards. UI::buildModels reads the primary model and
// the stored providers afresh, makes a card for each, and hands the cards with the refresh and add
// buttons to makeCardListPage. Card buttons that change the settings pass the outcome to report,
// which logs it, toasts it and on success rebuilds the page, so the widgets are not patched in
// place. The refresh button runs one listing at a time under modelsFetching, a flag kept in UI so
// that it outlives any single page.
QFrame* primaryModelCard(const std::string& primaryModel)
{
    auto* row = new QWidget;
    auto* rowBox = new QHBoxLayout(row);
    rowBox->setContentsMargins(0, 0, 0, 0);
    rowBox->addWidget(makeLabel(QStringLiteral("所有对话将默认使用此模型")));
    QFrame* card = makeCard(QStringLiteral("当前主模型"), qs(primaryModel), row);
    card->setObjectName(QStringLiteral("primaryCard"));
    return card;
}

// The provider's name, address, key state and models, one label each.
void addProviderDetails(QVBoxLayout* box, const QString& displayName, const ProviderConfig& pc)
{
    QLabel* nameLabel = makeLabel(displayName, {.bold = true});
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    QLabel* urlLabel = makeLabel(QStringLiteral("API: ") + qs(pc.BaseURL));
    urlLabel->setObjectName(QStringLiteral("urlLabel"));
    // The key itself is not put in the label, only what maskKey makes of it; an empty key reads
    // "未设置".
    const QString keyStatus = pc.APIKey.empty() ? QStringLiteral("未设置")
                                                : QStringLiteral("已设置 (") + qs(maskKey(pc.APIKey)) + QStringLiteral(")");
    QLabel* keyLabel = makeLabel(QStringLiteral("API Key: ") + keyStatus);
    keyLabel->setObjectName(QStringLiteral("keyLabel"));
    QStringList models;
    for (const std::string& m : pc.Models) models.append(qs(m));
    // With models "a" and "b" the label reads "模型: a, b"; with none it reads "模型: 未配置".
    const QString modelsText =
        QStringLiteral("模型: ") + (models.isEmpty() ? QStringLiteral("未配置") : models.join(QStringLiteral(", ")));
    QLabel* modelsLabel = makeLabel(modelsText, {.wrap = true});
    modelsLabel->setObjectName(QStringLiteral("modelsLabel"));
    box->addWidget(nameLabel);
    box->addWidget(urlLabel);
    box->addWidget(keyLabel);
    box->addWidget(modelsLabel);
}

// The two texts that report needs for one result. Callers build the failed and the done pair up
// front, and report uses one of them.
struct Outcome {
    QString log;   // on failure the error's text follows it
    QString toast;
};

// Logs and toasts how a change to the stored providers went; a change made shows on a fresh page.
void report(UI& ui, const Error& err, const Outcome& failed, const Outcome& done)
{
    // A set Error means the stored settings did not take the change, so the page is left standing
    // and only the messages go out.
    if (err) {
        ui.appendLog(failed.log + qs(err.text()));
        ui.showToast(failed.toast);
        return;
    }
    ui.appendLog(done.log);
    ui.showToast(done.toast);
    ui.rebuild(Page::Models);
}

// "设为主模型": the provider's first model becomes the primary one.
QPushButton* setPrimaryButton(UI& ui, const std::string& name, const std::vector<std::string>& models, bool isPrimary)
{
    auto* button = makeButton(QStringLiteral("设为主模型"), QStringLiteral("media-play"), Importance::Warning);
    button->setObjectName(QStringLiteral("setPrimaryBtn"));
    button->setEnabled(!isPrimary);
    // The handler runs long after the page was built, so it holds copies of the name and the
    // models; the list is the one read at build time.
    QObject::connect(button, &QPushButton::clicked, button, [&ui, name, models] {
        if (models.empty()) {
            ui.appendLog(QStringLiteral("[模型] 请先为该供应商配置模型列表"));
            ui.showToast(QStringLiteral("请先配置模型列表"));
            return;
        }
        // The key joins provider and model with a slash: provider "p" with models "a" and "b"
        // gives "p/a". The empty check above must come first, as front() needs an element.
        const std::string modelKey = name + "/" + models.front();
        report(ui, SetPrimaryModel(modelKey), {QStringLiteral("[模型] 设置主模型失败: "), QStringLiteral("设置失败")},
               {QStringLiteral("[模型] 主模型已设置为: ") + qs(modelKey), QStringLiteral("主模型已更新")});
    });
    return button;
}

// Removes a provider once the user confirms. The question shows the display name, while the
// removal and its log line use the key.
QPushButton* deleteButton(UI& ui, const std::string& name, const QString& displayName)
{
    auto* button = makeButton(QStringLiteral("删除"), QStringLiteral("delete"), Importance::Danger);
    button->setObjectName(QStringLiteral("deleteBtn"));
    QObject::connect(button, &QPushButton::clicked, button, [&ui, name, displayName] {
        const QString message = QStringLiteral("确定要删除供应商「") + displayName + QStringLiteral("」的配置吗？");
        // A refusal ends here, before RemoveProvider is called, with nothing logged.
        if (!confirmDialog(ui.window, QStringLiteral("确认删除"), message)) return;
        report(ui, RemoveProvider(name), {QStringLiteral("[模型] 删除失败: "), QStringLiteral("删除失败")},
               {QStringLiteral("[模型] 已删除供应商: ") + qs(name), QStringLiteral("已删除")});
    });
    return button;
}

} // namespace

// The job captures nothing, so no widget or UI state travels with it; whatever touches widgets
// belongs in `done`.
void fetchModelsInBackground(UI& ui, std::function<void(FetchModelsResult)> done)
{
    runInBackground(ui.window, [] { return FetchModels(); }, std::move(done));
}

QWidget* UI::buildModels()
{
    auto* refreshBtn = makeButton(QStringLiteral("刷新模型列表"), QStringLiteral("refresh"), Importance::High);
    refreshBtn->setObjectName(QStringLiteral("refreshBtn"));
    // A page rebuilt while the listing runs shows the button busy; the result reaches the
    // button of whichever page stands when it comes.
    showBusy(refreshBtn, modelsFetching);
    // Each build points the member at its own button, so the handlers below go through the member
    // and not through the local refreshBtn.
    modelsRefreshBtn = refreshBtn;
    QObject::connect(refreshBtn, &QPushButton::clicked, refreshBtn, [this] {
        // One flag covers every build of the page, so a click during a listing starts no second
        // one. The dialogs' refresh does not consult it.
        if (modelsFetching) return;
        modelsFetching = true;
        showBusy(modelsRefreshBtn, true);
        appendLog(QStringLiteral("[模型] 正在从 quorvane 获取模型列表..."));
        fetchModelsInBackground(*this, [this](FetchModelsResult r) {
            // Cleared before the error is looked at, so a failed listing also leaves the button
            // ready for another try.
            modelsFetching = false;
            showBusy(modelsRefreshBtn, false);
            if (r.err) {
                appendLog(QStringLiteral("[模型] 获取模型列表失败: ") + qs(r.err.text()));
                showToast(QStringLiteral("获取模型列表失败"));
                return;
            }
            // The page uses only the number of models found; the list itself is neither stored nor
            // shown here.
            const auto n = static_cast<qsizetype>(r.models.size());
            appendLog(QStringLiteral("[模型] 获取到 %1 个可用模型").arg(n));
            showToast(QStringLiteral("获取到 %1 个模型").arg(n));
        });
    });

    auto* addBtn = makeButton(QStringLiteral("添加供应商"), QStringLiteral("add"), Importance::Success);
    addBtn->setObjectName(QStringLiteral("addBtn"));
    QObject::connect(addBtn, &QPushButton::clicked, addBtn, [this] { showAddProviderDialog(); });

    // Both are read again at each build, which is why a rebuild is enough to show a change.
    const std::string primaryModel = GetPrimaryModel();
    const std::map<std::string, ProviderConfig> providers = GetConfiguredProviders();
    std::vector<QWidget*> cards;
    if (!primaryModel.empty()) cards.push_back(primaryModelCard(primaryModel));
    if (!providers.empty()) {
        // The map's order: ascending by provider key.
        for (const auto& [name, pc] : providers) cards.push_back(buildProviderCard(name, pc, primaryModel));
    } else {
        QLabel* empty = makeLabel(QStringLiteral("暂无模型配置，点击「+ 添加供应商」开始配置"));
        empty->setObjectName(QStringLiteral("emptyLabel"));
        cards.push_back(empty);
    }
    QWidget* page = makeCardListPage(QStringLiteral("模型配置"), {refreshBtn, addBtn}, cards,
                                     QStringLiteral("modelsPageScroll"));
    page->setObjectName(QStringLiteral("modelsPage"));
    return page;
}

QWidget* UI::buildProviderCard(const std::string& name, const ProviderConfig& pc, const std::string& primaryModel)
{
    // A label equal to the key counts as no label of its own, so key "mylab" with label "mylab"
    // shows as "mylab (自定义)".
    QString displayName = qs(findProviderLabel(name));
    if (displayName == qs(name)) displayName = qs(name) + QStringLiteral(" (自定义)");

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    addProviderDetails(box, displayName, pc);

    // The slash is part of the test so that one key cannot match a longer one: "ab/m" marks
    // provider "ab" as primary but not provider "a".
    const bool isPrimary = !primaryModel.empty() && primaryModel.starts_with(name + "/");
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(setPrimaryButton(*this, name, pc.Models, isPrimary));
    auto* editBtn = makeButton(QStringLiteral("编辑"), QStringLiteral("document-create"), Importance::High);
    editBtn->setObjectName(QStringLiteral("editBtn"));
    // pc refers into a map local to buildModels, which is gone by the time of a click, so the
    // handler keeps its own copy.
    QObject::connect(editBtn, &QPushButton::clicked, editBtn, [this, name, pc] { showEditProviderDialog(name, pc); });
    actions->addWidget(editBtn);
    actions->addWidget(deleteButton(*this, name, displayName));
    box->addLayout(actions);

    QFrame* card = makeCard(QString(), QString(), content);
    card->setObjectName(QStringLiteral("providerCard"));
    // The card carries the raw key because the visible name may be a label or have a suffix.
    card->setProperty("providerKey", qs(name));
    return card;
}

} // namespace qv
