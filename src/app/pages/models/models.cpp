#include "pages/models/models.h"
#include "services/background.h"
#include "ui.h"
#include "widgets/widgets.h"

#include "quorvane/quorvane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qv {

namespace {

// The page's refresh button as it stands now: the page may have been rebuilt since a click.
QPushButton* modelsRefreshButton(const UI& ui)
{
    QWidget* page = ui.content ? ui.content->widget(pageIndex(Page::Models)) : nullptr;
    return page ? page->findChild<QPushButton*>(QStringLiteral("refreshBtn")) : nullptr;
}

} // namespace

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
    QObject::connect(refreshBtn, &QPushButton::clicked, refreshBtn, [this] {
        if (modelsFetching) return;
        modelsFetching = true;
        showBusy(modelsRefreshButton(*this), true);
        appendLog(QStringLiteral("[模型] 正在从 quorvane 获取模型列表..."));
        fetchModelsInBackground(*this, [this](FetchModelsResult r) {
            modelsFetching = false;
            showBusy(modelsRefreshButton(*this), false);
            if (r.err) {
                appendLog(QStringLiteral("[模型] 获取模型列表失败: ") + qs(r.err.text()));
                showToast(QStringLiteral("获取模型列表失败"));
                return;
            }
            const auto n = static_cast<qsizetype>(r.models.size());
            appendLog(QStringLiteral("[模型] 获取到 %1 个可用模型").arg(n));
            showToast(QStringLiteral("获取到 %1 个模型").arg(n));
        });
    });

    auto* addBtn = makeButton(QStringLiteral("添加供应商"), QStringLiteral("add"), Importance::Success);
    addBtn->setObjectName(QStringLiteral("addBtn"));
    QObject::connect(addBtn, &QPushButton::clicked, addBtn, [this] { showAddProviderDialog(); });

    const std::string primaryModel = GetPrimaryModel();
    const std::map<std::string, ProviderConfig> providers = GetConfiguredProviders();

    const int pad = static_cast<int>(currentTheme().Size(SizeRole::Padding));
    auto* list = new QWidget;
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(pad);
    if (!primaryModel.empty()) {
        auto* row = new QWidget;
        auto* rowBox = new QHBoxLayout(row);
        rowBox->setContentsMargins(0, 0, 0, 0);
        rowBox->addWidget(makeLabel(QStringLiteral("所有对话将默认使用此模型")));
        QFrame* primaryCard = makeCard(QStringLiteral("当前主模型"), qs(primaryModel), row);
        primaryCard->setObjectName(QStringLiteral("primaryCard"));
        cards->addWidget(primaryCard);
    }
    if (!providers.empty()) {
        // The map's order: ascending by provider key.
        for (const auto& [name, pc] : providers) cards->addWidget(buildProviderCard(name, pc, primaryModel));
    } else {
        QLabel* empty = makeLabel(QStringLiteral("暂无模型配置，点击「+ 添加供应商」开始配置"));
        empty->setObjectName(QStringLiteral("emptyLabel"));
        cards->addWidget(empty);
    }
    cards->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("modelsPageScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);

    auto* top = new QHBoxLayout;
    top->addWidget(makeLabel(QStringLiteral("模型配置"), {.bold = true}));
    top->addStretch(1);
    top->addWidget(refreshBtn);
    top->addWidget(addBtn);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("modelsPage"));
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(pad, pad, pad, pad);
    box->addLayout(top);
    box->addWidget(scroll, 1);
    return page;
}

QWidget* UI::buildProviderCard(const std::string& name, const ProviderConfig& pc, const std::string& primaryModel)
{
    QString displayName = qs(findProviderLabel(name));
    if (displayName == qs(name)) displayName = qs(name) + QStringLiteral(" (自定义)");

    QLabel* nameLabel = makeLabel(displayName, {.bold = true});
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    QLabel* urlLabel = makeLabel(QStringLiteral("API: ") + qs(pc.BaseURL));
    urlLabel->setObjectName(QStringLiteral("urlLabel"));
    const QString keyStatus = pc.APIKey.empty() ? QStringLiteral("未设置")
                                                : QStringLiteral("已设置 (") + qs(maskKey(pc.APIKey)) + QStringLiteral(")");
    QLabel* keyLabel = makeLabel(QStringLiteral("API Key: ") + keyStatus);
    keyLabel->setObjectName(QStringLiteral("keyLabel"));
    QStringList models;
    for (const std::string& m : pc.Models) models.append(qs(m));
    const QString modelsText =
        QStringLiteral("模型: ") + (models.isEmpty() ? QStringLiteral("未配置") : models.join(QStringLiteral(", ")));
    QLabel* modelsLabel = makeLabel(modelsText, {.wrap = true});
    modelsLabel->setObjectName(QStringLiteral("modelsLabel"));

    const bool isPrimary = !primaryModel.empty() && primaryModel.starts_with(name + "/");

    auto* setPrimaryBtn = makeButton(QStringLiteral("设为主模型"), QStringLiteral("media-play"), Importance::Warning);
    setPrimaryBtn->setObjectName(QStringLiteral("setPrimaryBtn"));
    setPrimaryBtn->setEnabled(!isPrimary);
    QObject::connect(setPrimaryBtn, &QPushButton::clicked, setPrimaryBtn, [this, name, models = pc.Models] {
        if (models.empty()) {
            appendLog(QStringLiteral("[模型] 请先为该供应商配置模型列表"));
            showToast(QStringLiteral("请先配置模型列表"));
            return;
        }
        const std::string modelKey = name + "/" + models.front();
        if (Error err = SetPrimaryModel(modelKey)) {
            appendLog(QStringLiteral("[模型] 设置主模型失败: ") + qs(err.text()));
            showToast(QStringLiteral("设置失败"));
            return;
        }
        appendLog(QStringLiteral("[模型] 主模型已设置为: ") + qs(modelKey));
        showToast(QStringLiteral("主模型已更新"));
        rebuild(Page::Models);
    });

    auto* editBtn = makeButton(QStringLiteral("编辑"), QStringLiteral("document-create"), Importance::High);
    editBtn->setObjectName(QStringLiteral("editBtn"));
    QObject::connect(editBtn, &QPushButton::clicked, editBtn, [this, name, pc] { showEditProviderDialog(name, pc); });

    auto* deleteBtn = makeButton(QStringLiteral("删除"), QStringLiteral("delete"), Importance::Danger);
    deleteBtn->setObjectName(QStringLiteral("deleteBtn"));
    QObject::connect(deleteBtn, &QPushButton::clicked, deleteBtn, [this, name, displayName] {
        const QString message = QStringLiteral("确定要删除供应商「") + displayName + QStringLiteral("」的配置吗？");
        if (!confirmDialog(window, QStringLiteral("确认删除"), message)) return;
        if (Error err = RemoveProvider(name)) {
            appendLog(QStringLiteral("[模型] 删除失败: ") + qs(err.text()));
            showToast(QStringLiteral("删除失败"));
            return;
        }
        appendLog(QStringLiteral("[模型] 已删除供应商: ") + qs(name));
        showToast(QStringLiteral("已删除"));
        rebuild(Page::Models);
    });

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(setPrimaryBtn);
    actions->addWidget(editBtn);
    actions->addWidget(deleteBtn);

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(nameLabel);
    box->addWidget(urlLabel);
    box->addWidget(keyLabel);
    box->addWidget(modelsLabel);
    box->addLayout(actions);

    QFrame* card = makeCard(QString(), QString(), content);
    card->setObjectName(QStringLiteral("providerCard"));
    card->setProperty("providerKey", qs(name));
    return card;
}

} // namespace qv
