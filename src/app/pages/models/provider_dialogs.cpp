// The models page's two dialogs: adding a provider and editing one.
#include "pages/models/models.h"
#include "ui.h"
#include "widgets/check_group.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qv {
namespace {

// Builds the dialogs that add and edit a provider, and writes their input to the stored settings.
// Both are put together from makeForm, addModelsArea and addButtons, and their handlers read the
// widgets at click time. Refresh first saves the input through saveBeforeRefresh and then lists
// models in the background through refreshOptions. Submit writes a full ProviderConfig, and only a
// successful write rebuilds the models page and closes the dialog. The constant below is the API
// value given to added providers and to edited ones that have none stored.
const std::string kFlavour = "openai-completions";

// A modal dialog over the main window whose content has a fixed size; closing deletes it.
QVBoxLayout* makeForm(QDialog* dialog, int width, int height)
{
    // Closing destroys the dialog with its child widgets, so work that can finish later must hold
    // them through QPointer, as refreshOptions does.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Input to the main window is blocked while the dialog is open, but the event loop keeps
    // running, so background results still arrive.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QString());
    auto* formContent = new QWidget;
    formContent->setObjectName(QStringLiteral("formContent"));
    formContent->setFixedSize(width, height);
    auto* outer = new QVBoxLayout(dialog);
    // Keeps the dialog at its layout's size hint, which follows the fixed size of formContent, so
    // the user cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->addWidget(formContent);
    auto* box = new QVBoxLayout(formContent);
    box->setContentsMargins(0, 0, 0, 0);
    return box;
}

// The object name must be Latin-1, as it is converted with QLatin1String. The entry has no parent
// until the caller adds it to a layout.
QLineEdit* makeEntry(const char* objectName, const QString& text, const QString& placeholder)
{
    auto* entry = new QLineEdit(text);
    entry->setObjectName(QLatin1String(objectName));
    entry->setPlaceholderText(placeholder);
    return entry;
}

QLineEdit* makePasswordEntry(const QString& text, const QString& placeholder)
{
    QLineEdit* entry = makeEntry("apiKeyEntry", text, placeholder);
    // Only the display is masked; text() still returns what was typed, and the handlers store
    // that.
    entry->setEchoMode(QLineEdit::Password);
    return entry;
}

// Plain pointers to widgets that belong to the dialog. The handlers copy the struct, which is
// sound while their connections are bound to the dialog and end with it.
struct ModelsArea {
    QPushButton* refresh;
    CheckGroup* check;
    QLineEdit* manual;
};

// The lower part of both dialogs: the model list with its refresh button, the check group in a
// vertical scroll, and the manual entry.
ModelsArea addModelsArea(QVBoxLayout* box, const QString& labelText, const char* refreshName,
                         const QStringList& options, const QString& manualText, const QString& manualPlaceholder)
{
    QLabel* label = makeLabel(labelText);
    label->setObjectName(QStringLiteral("modelsLabel"));
    QPushButton* refresh = makeButton(QStringLiteral("刷新可用模型"), QStringLiteral("refresh"), Importance::Medium);
    refresh->setObjectName(QLatin1String(refreshName));
    auto* head = new QHBoxLayout;
    head->addWidget(label);
    head->addStretch(1);
    head->addWidget(refresh);
    box->addLayout(head);

    auto* check = new CheckGroup;
    check->setObjectName(QStringLiteral("modelsCheck"));
    check->setOptions(options);
    // Everything offered starts ticked. The edit dialog passes the stored models, so saving
    // without a change keeps them; the add dialog passes none.
    check->setSelected(options);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("modelsScroll"));
    // The group is fitted to the viewport's width, which matters because the horizontal bar is
    // turned off below and could not bring hidden text into view.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumSize(0, 120);
    scroll->setWidget(check);
    box->addWidget(scroll, 1);

    box->addWidget(makeLabel(QStringLiteral("手动指定模型")));
    // The edit dialog prefills this entry with the stored ids, so unticking every box there makes
    // that text count in modelsToStore.
    QLineEdit* manual = makeEntry("modelsEntry", manualText, manualPlaceholder);
    box->addWidget(manual);
    return {refresh, check, manual};
}

// Handed back unconnected, since each dialog attaches its own close and submit handlers.
struct Buttons {
    QPushButton* cancel;
    QPushButton* submit;
};

Buttons addButtons(QVBoxLayout* box, const QString& submitText)
{
    QPushButton* cancel = makeButton(QStringLiteral("取消"), QStringLiteral("cancel"), Importance::Medium);
    cancel->setObjectName(QStringLiteral("cancelBtn"));
    QPushButton* submit = makeButton(submitText, QStringLiteral("confirm"), Importance::Success);
    submit->setObjectName(QStringLiteral("submitBtn"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(submit);
    box->addLayout(row);
    return {cancel, submit};
}

// Ticked models win; the typed list counts only while nothing is ticked.
std::vector<std::string> modelsToStore(const ModelsArea& area)
{
    // After a refresh the ticked texts come from modelOptionText and not straight from a model's
    // id, so they go through collectSelectedModels before they are stored.
    std::vector<std::string> selection;
    for (const QString& text : area.check->selected()) selection.push_back(ss(text));
    std::vector<std::string> models = collectSelectedModels(selection);
    if (models.empty()) models = parseModels(ss(area.manual->text()));
    return models;
}

// Formats ids for the log: "a" and "b" give "[a b]", and an empty list gives "[]".
QString listText(const std::vector<std::string>& models)
{
    QStringList ids;
    for (const std::string& m : models) ids.append(qs(m));
    return QStringLiteral("[") + ids.join(QLatin1Char(' ')) + QStringLiteral("]");
}

// The write before a refresh saves what the user typed, so the assistant lists the provider's
// models, but must not lose what was stored: a later "取消" leaves the entry as it was apart from
// the URL and the key typed.
void saveBeforeRefresh(const std::string& provider, const std::string& apiKey, const std::string& url,
                       const std::string& flavour)
{
    // Starts from the typed values with no models, which is what a provider not yet stored gets
    // written with.
    ProviderConfig tmp{apiKey, url, flavour, {}};
    // Read at the time of the click, so the merge starts from the current entry and not from what
    // the dialog showed when it opened.
    const auto stored = GetConfiguredProviders();
    if (auto it = stored.find(provider); it != stored.end()) {
        // For a stored provider the models and the API value are carried over, and the stored key
        // only where none was typed. With models "a" and "b" stored and an empty key field, the
        // write changes the URL alone. The typed URL is taken even when empty.
        tmp.Models = it->second.Models;
        tmp.API = it->second.API;
        if (tmp.APIKey.empty()) tmp.APIKey = it->second.APIKey;
    }
    (void)SetProviderConfig(provider, tmp); // a failed write is not reported; the listing runs anyway
}

// A dialog's refresh after the save: new options, the selection kept as it is. The listing runs
// beside the event loop with the button busy; a dialog closed meanwhile gets nothing, while the
// log line and the toast still tell what came of it.
void refreshOptions(UI& ui, QPushButton* button, CheckGroup* check)
{
    showBusy(button, true);
    // These become null when the dialog is deleted, whereas plain pointers copied into the
    // callback would dangle.
    QPointer<QPushButton> guardButton(button);
    QPointer<CheckGroup> guardCheck(check);
    // The callback uses UI even after the dialog has closed; it relies on fetchModelsInBackground
    // staying silent once the main window is gone.
    UI* target = &ui;
    fetchModelsInBackground(ui, [target, guardButton, guardCheck](FetchModelsResult r) {
        showBusy(guardButton, false);
        if (r.err) {
            target->appendLog(QStringLiteral("[模型] 获取失败: ") + qs(r.err.text()));
            target->showToast(QStringLiteral("获取模型列表失败"));
            return;
        }
        // Reached only on success, so a failed listing leaves the options already on show
        // untouched.
        QStringList options;
        for (const FetchedModel& m : r.models) options.append(qs(modelOptionText(m)));
        if (guardCheck) guardCheck->setOptions(options);
        target->appendLog(QStringLiteral("[模型] 获取到 %1 个模型").arg(static_cast<qsizetype>(r.models.size())));
    });
}

// The selector with the name field that belongs to it. The label and the entry are shown and
// hidden together.
struct ProviderChoice {
    QComboBox* select;
    QLabel* customLabel;
    QLineEdit* customEntry;
};

// The add dialog's provider selector and, only for "自定义...", the name that becomes the
// provider key.
ProviderChoice addProviderChoice(QVBoxLayout* box)
{
    box->addWidget(makeLabel(QStringLiteral("供应商")));
    auto* select = new QComboBox;
    select->setObjectName(QStringLiteral("providerSelect"));
    for (const std::string& label : getProviderOptions()) select->addItem(qs(label));
    select->setPlaceholderText(QStringLiteral("选择供应商"));
    // Adding items to an empty combo box selects the first one, so the index is reset to show the
    // placeholder. An index below zero is also how the dialog tells that nothing was chosen.
    select->setCurrentIndex(-1);
    box->addWidget(select);

    QLabel* label = makeLabel(QStringLiteral("供应商名称"));
    label->setObjectName(QStringLiteral("customNameLabel"));
    QLineEdit* entry = makeEntry("customNameEntry", QString(), QStringLiteral("供应商名称"));
    // The name row stays hidden until the selection handler finds that the custom option was
    // picked.
    label->setVisible(false);
    entry->setVisible(false);
    box->addWidget(label);
    box->addWidget(entry);
    return {select, label, entry};
}

// A known provider fills in its address; "自定义..." empties it and asks for one.
void showProviderDefaults(const QString& label, bool custom, QLineEdit* urlEntry)
{
    const KnownProvider row = findProviderByLabel(ss(label));
    // A known provider without an address leaves the URL text as it is; one with an address
    // overwrites whatever was typed.
    if (!row.BaseURL.empty()) urlEntry->setText(qs(std::string(row.BaseURL)));
    if (custom) {
        urlEntry->clear();
        // Stays for the rest of the dialog's life.
        urlEntry->setPlaceholderText(QStringLiteral("请输入 API Base URL"));
    }
}

// "添加": stores the provider; false when the write failed and the dialog stays open.
bool addProvider(UI& ui, const std::string& key, const ProviderConfig& config)
{
    ui.appendLog(QStringLiteral("[模型] 添加供应商: ") + qs(key));
    if (Error err = SetProviderConfig(key, config)) {
        ui.appendLog(QStringLiteral("[模型] 添加失败: ") + qs(err.text()));
        ui.showToast(QStringLiteral("添加失败"));
        return false;
    }
    // Both values are filled in by one arg call, so a "%2" inside the provider key is not mistaken
    // for a placeholder.
    ui.appendLog(QStringLiteral("[模型] 供应商 %1 已添加, 模型: %2").arg(qs(key), listText(config.Models)));
    ui.showToast(QStringLiteral("添加成功"));
    ui.rebuild(Page::Models);
    return true;
}

} // namespace

// The dialog is created for each call and frees itself on closing. The local lambdas below are
// copied into the handlers, because this function returns as soon as the dialog is shown.
void UI::showAddProviderDialog()
{
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("addProviderDialog"));
    QVBoxLayout* box = makeForm(dialog, 520, 560);

    const ProviderChoice choice = addProviderChoice(box);
    QComboBox* providerSelect = choice.select;
    QLabel* customNameLabel = choice.customLabel;
    QLineEdit* customNameEntry = choice.customEntry;

    box->addWidget(makeLabel(QStringLiteral("API URL")));
    QLineEdit* urlEntry = makeEntry("urlEntry", QString(), QStringLiteral("API Base URL (选择供应商后自动填充)"));
    box->addWidget(urlEntry);
    box->addWidget(makeLabel(QStringLiteral("API Key")));
    QLineEdit* apiKeyEntry = makePasswordEntry(QString(), QStringLiteral("API Key"));
    box->addWidget(apiKeyEntry);
    const ModelsArea models = addModelsArea(box, QStringLiteral("模型列表 (点击刷新获取可用模型)"), "refreshModelsBtn", {},
                                            QString(), QStringLiteral("或手动输入模型ID (逗号分隔, 如 gpt-4o,gpt-4o-mini)"));
    const Buttons buttons = addButtons(box, QStringLiteral("添加"));

    // Looks at the selector at call time, so the answer follows the current choice; the index test
    // comes first to rule out an empty selection.
    const auto isCustom = [providerSelect] {
        return providerSelect->currentIndex() >= 0 &&
               findProviderByLabel(ss(providerSelect->currentText())).Key == "custom";
    };
    // Gives the key to store under, or an empty string when nothing is chosen or the custom name
    // is blank. A custom name is trimmed, so " mylab " becomes "mylab". Refresh and submit both
    // stop on an empty result.
    const auto providerKey = [providerSelect, customNameEntry, isCustom]() -> std::string {
        if (providerSelect->currentIndex() < 0) return {};
        if (isCustom()) return ss(customNameEntry->text().trimmed());
        return std::string(findProviderByLabel(ss(providerSelect->currentText())).Key);
    };

    // Connected after the options were filled and the index reset, so those steps do not trigger
    // it; it answers later changes only.
    QObject::connect(providerSelect, &QComboBox::currentIndexChanged, dialog,
                     [providerSelect, urlEntry, customNameLabel, customNameEntry, isCustom](int index) {
                         if (index < 0) return;
                         const bool custom = isCustom();
                         showProviderDefaults(providerSelect->itemText(index), custom, urlEntry);
                         customNameLabel->setVisible(custom);
                         customNameEntry->setVisible(custom);
                     });

    QObject::connect(models.refresh, &QPushButton::clicked, dialog, [this, providerKey, urlEntry, apiKeyEntry, models] {
        const std::string key = providerKey();
        if (key.empty()) {
            showToast(QStringLiteral("请先选择供应商"));
            return;
        }
        appendLog(QStringLiteral("[模型] 正在保存配置并获取模型列表..."));
        // The save has to come before the listing, so that the listing can take in the address and
        // key just typed. The URL is trimmed, the key is stored exactly as entered.
        saveBeforeRefresh(key, ss(apiKeyEntry->text()), ss(urlEntry->text().trimmed()), kFlavour);
        refreshOptions(*this, models.refresh, models.check);
    });

    QObject::connect(buttons.cancel, &QPushButton::clicked, dialog, &QDialog::close);

    QObject::connect(buttons.submit, &QPushButton::clicked, dialog,
                     [this, dialog, providerKey, urlEntry, apiKeyEntry, models] {
                         const std::string key = providerKey();
                         if (key.empty()) {
                             showToast(QStringLiteral("请选择或输入供应商"));
                             return;
                         }
                         // The fields are filled by position: key, URL, API value, models. Keep
                         // this order in step with ProviderConfig.
                         const ProviderConfig config{ss(apiKeyEntry->text()), ss(urlEntry->text().trimmed()), kFlavour,
                                                     modelsToStore(models)};
                         // After a failed write the dialog stays open with its input intact, so
                         // the user can try again.
                         if (addProvider(*this, key, config)) dialog->close();
                     });

    dialog->show();
}

// Edits the entry stored under name; the form has no field for the name, so an edit cannot move
// the entry to another key. The handlers copy what they need from the two references, since they
// run after this function has returned.
void UI::showEditProviderDialog(const std::string& name, const ProviderConfig& pc)
{
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("editProviderDialog"));
    QVBoxLayout* box = makeForm(dialog, 520, 500);

    // Used twice below: as the ticked options, and joined with commas as the manual text, so "a"
    // and "b" appear there as "a,b".
    QStringList stored;
    for (const std::string& m : pc.Models) stored.append(qs(m));

    box->addWidget(makeLabel(QStringLiteral("API URL")));
    QLineEdit* urlEntry = makeEntry("urlEntry", qs(pc.BaseURL), QStringLiteral("API Base URL"));
    box->addWidget(urlEntry);
    box->addWidget(makeLabel(QStringLiteral("API Key")));
    QLineEdit* apiKeyEntry = makePasswordEntry(qs(pc.APIKey), QStringLiteral("API Key (留空保持不变)"));
    box->addWidget(apiKeyEntry);
    const ModelsArea models = addModelsArea(box, QStringLiteral("模型列表"), "refreshModelsBtn2", stored,
                                            stored.join(QLatin1Char(',')), QStringLiteral("或手动输入模型ID (逗号分隔)"));
    const Buttons buttons = addButtons(box, QStringLiteral("保存"));

    // An empty key entry stands for the key stored when the dialog opened.
    const auto keyToStore = [apiKeyEntry, storedKey = pc.APIKey] {
        // With "k1" stored, an empty field gives "k1" and a typed "k2" gives "k2", so clearing the
        // field does not erase the key.
        const std::string typed = ss(apiKeyEntry->text());
        return typed.empty() ? storedKey : typed;
    };
    // An API value already stored is kept as it is through refresh and save; the default steps in
    // only where there is none.
    const std::string flavour = pc.API.empty() ? kFlavour : pc.API;

    QObject::connect(models.refresh, &QPushButton::clicked, dialog,
                     [this, name, keyToStore, flavour, urlEntry, models] {
                         appendLog(QStringLiteral("[模型] 正在保存配置并获取模型列表..."));
                         // keyToStore already falls back to the key known at opening, so the
                         // stored key is consulted again only if that one was empty too.
                         saveBeforeRefresh(name, keyToStore(), ss(urlEntry->text().trimmed()), flavour);
                         refreshOptions(*this, models.refresh, models.check);
                     });

    QObject::connect(buttons.cancel, &QPushButton::clicked, dialog, &QDialog::close);

    QObject::connect(buttons.submit, &QPushButton::clicked, dialog,
                     [this, dialog, name, keyToStore, flavour, urlEntry, models] {
                         const std::vector<std::string> chosen = modelsToStore(models);
                         appendLog(QStringLiteral("[模型] 更新供应商: ") + qs(name));
                         // The whole entry is replaced, so each field must be given here,
                         // including the API value, which the form does not show.
                         const ProviderConfig config{keyToStore(), ss(urlEntry->text().trimmed()), flavour, chosen};
                         if (Error err = SetProviderConfig(name, config)) {
                             appendLog(QStringLiteral("[模型] 更新失败: ") + qs(err.text()));
                             showToast(QStringLiteral("更新失败"));
                             // Returning here skips both the rebuild and the close, so the page
                             // and the typed input stay as they were.
                             return;
                         }
                         appendLog(QStringLiteral("[模型] 供应商 %1 已更新").arg(qs(name)));
                         showToast(QStringLiteral("更新成功"));
                         rebuild(Page::Models);
                         dialog->close();
                     });

    // Returns at once and does not wait for an answer; everything after this happens in the
    // handlers connected above.
    dialog->show();
}

} // namespace qv
