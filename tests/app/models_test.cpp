// Models page and provider dialogs: cards read from the assistant's file, the three card
// actions, the add and edit dialogs with their model listing.
#include "pages/models/models.h"
#include "testsupport.h"
#include "widgets/check_group.h"
#include "widgets/toast.h"

#include "core/common/urls.h"
#include "core/settings/assistant_config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace qv;
using namespace qv::test;

namespace {

constexpr Page kPage = Page::Models;

// A string_view carries its own length and need not end in a null byte, so the size is passed
// along rather than left to strlen.
QString u(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Puts raw bytes on disk without going through SetProviderConfig, so a test can plant invalid JSON
// or fields that ProviderConfig does not carry, such as timeoutMs. The file is flushed and closed
// when f leaves scope, so it can be read as soon as this returns.
void writeAssistantFile(const std::string& bytes)
{
    QDir().mkpath(qs(getQuorvaneConfigDir()));
    QFile f(qs(getQuorvaneConfigPath()));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QByteArray::fromStdString(bytes));
}

// Returns the file as raw bytes, so that comparing two calls shows a rewrite even where the parsed
// content would be the same.
std::string assistantFile() { return readFile(getQuorvaneConfigPath()).bytes; }

// Reads the providers afresh on every call, so the result is what was saved and not what a dialog
// holds. A missing key yields a config whose first field is "<absent>", which makes a comparison
// fail instead of dereferencing end().
ProviderConfig stored(const std::string& key)
{
    const auto providers = GetConfiguredProviders();
    auto it = providers.find(key);
    return it == providers.end() ? ProviderConfig{"<absent>", {}, {}, {}} : it->second;
}

// The listing the fake assistant prints: gpt-4o (GPT-4o) and gpt-4o-mini (GPT-4o mini).
const QString kListing = QStringLiteral(
    R"(cat <<'EOF'
[{"key": "gpt-4o", "name": "GPT-4o", "input": "text", "contextWindow": 128000, "tags": []},
 {"key": "gpt-4o-mini", "name": "GPT-4o mini"}]
EOF
echo "npm warn: noise on standard error" >&2)");

// Walks the layout instead of using findChildren, so the cards come back in display order and a
// widget outside the layout is not counted. Spacer items have a null widget, which qobject_cast
// passes on as null; the name check drops the primary card and the empty label.
QList<QFrame*> providerCards(const Shell& shell)
{
    QList<QFrame*> cards;
    auto* scroll = shell.find<QScrollArea>(kPage, QStringLiteral("modelsPageScroll"));
    QLayout* list = scroll->widget()->layout();
    for (int i = 0; i < list->count(); ++i)
        if (auto* f = qobject_cast<QFrame*>(list->itemAt(i)->widget()); f && f->objectName() == QLatin1String("providerCard"))
            cards.append(f);
    return cards;
}

// Gives null when no card carries the key, which lets tests use it as an existence check too. Look
// the card up again after an action that rebuilds the page instead of holding on to the pointer.
QFrame* card(const Shell& shell, const QString& key)
{
    for (QFrame* c : providerCards(shell))
        if (c->property("providerKey").toString() == key) return c;
    return nullptr;
}

// The result of findChild is dereferenced unchecked, so both the card and the label must exist;
// cardsShowEachProvider verifies the card first for this reason.
QString cardText(QFrame* card, const char* label) { return card->findChild<QLabel*>(QLatin1String(label))->text(); }
QPushButton* cardButton(QFrame* card, const char* name) { return card->findChild<QPushButton*>(QLatin1String(name)); }

// Returns a null string when the window holds no toast, which a comparison with an expected text
// then reports as a mismatch.
QString lastToast(const Shell& shell)
{
    const auto toasts = shell.window->findChildren<Toast*>();
    return toasts.isEmpty() ? QString() : toasts.last()->text();
}

// Pass the log size taken before the action. With 3 lines before and 5 after, mid(3) returns the
// two new ones, and an action that logs nothing gives an empty list.
QStringList logSince(const Shell& shell, qsizetype from) { return shell.ui->logLines.mid(from); }

// A closed dialog can exist for a while before it is deleted, so hidden ones are skipped. Null
// means that no dialog of this name is on screen.
QDialog* dialog(const Shell& shell, const char* name)
{
    for (QDialog* d : shell.window->findChildren<QDialog*>(QLatin1String(name)))
        if (d->isVisible()) return d;
    return nullptr;
}

// Searches the dialog's whole child tree and gives null when nothing matches both type and name.
// editDialogSavesAtOnce relies on that null to show that the edit dialog has no provider selector.
template <class T>
T* part(QDialog* d, const char* name)
{
    return d->findChild<T*>(QLatin1String(name));
}

CheckGroup* checks(QDialog* d) { return part<CheckGroup>(d, "modelsCheck"); }

// Matches the whole visible text, so a listed model needs "gpt-4o (GPT-4o)" and not the bare id.
// QFAIL is reached when no box matches; it records the failure and returns from this helper, not
// from the calling test.
void tick(QDialog* d, const QString& option, bool on = true)
{
    for (QCheckBox* b : checks(d)->boxes())
        if (b->text() == option) {
            b->setChecked(on);
            return;
        }
    QFAIL(qPrintable("no option " + option));
}

QStringList optionTexts(QDialog* d)
{
    QStringList texts;
    for (QCheckBox* b : checks(d)->boxes()) texts << b->text();
    return texts;
}

// Covers the boxes now on display. CheckGroup::selected() can hold more than these, as
// twoRefreshesKeepTicks shows.
QStringList tickedTexts(QDialog* d)
{
    QStringList texts;
    for (QCheckBox* b : checks(d)->boxes())
        if (b->isChecked()) texts << b->text();
    return texts;
}

// The lookup directly after click() works because the dialog is shown without blocking; a nested
// exec() would keep click() from returning.
QDialog* openAdd(const Shell& shell)
{
    shell.find<QPushButton>(kPage, QStringLiteral("addBtn"))->click();
    return dialog(shell, "addProviderDialog");
}

// The card for the key must already be on the page, since neither the card nor its button is
// checked for null.
QDialog* openEdit(const Shell& shell, const QString& key)
{
    cardButton(card(shell, key), "editBtn")->click();
    return dialog(shell, "editProviderDialog");
}

// Setting the index from code emits currentIndexChanged but not activated, so the dialog's
// reaction has to hang on the former. An unknown label makes findText return -1, which leaves
// nothing chosen.
void choose(QDialog* d, const QString& label)
{
    auto* select = part<QComboBox>(d, "providerSelect");
    select->setCurrentIndex(select->findText(label));
}

} // namespace

// Qt Test runs each private slot except cleanup as a test of its own. Each test declares its
// Sandbox before its Shell, so the Shell is destroyed first and does not outlive the environment
// it was built in. State that the page must show at once is stored before the Shell is
// constructed.
class ModelsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test, also when a failed check returned early. deleteAsksFirst installs a
    // handler that captures its locals by reference, and those are gone once the test ends.
    void cleanup() { setConfirmHandler({}); }

    void noFileShowsHeaderAndEmptyState()
    {
        Sandbox box;
        Shell shell;
        QWidget* page = shell.page(kPage);
        QStringList labels;
        for (QLabel* l : page->findChildren<QLabel*>()) labels << l->text();
        QVERIFY(labels.contains(QStringLiteral("模型配置")));
        QCOMPARE(shell.find<QLabel>(kPage, QStringLiteral("emptyLabel"))->text(),
                 QStringLiteral("暂无模型配置，点击「+ 添加供应商」开始配置"));
        // find returns null for a widget that is not there, so the negated pointer checks that no
        // primary card was built.
        QVERIFY(!shell.find<QFrame>(kPage, QStringLiteral("primaryCard")));
        QVERIFY(providerCards(shell).isEmpty());

        auto* refresh = shell.find<QPushButton>(kPage, QStringLiteral("refreshBtn"));
        auto* add = shell.find<QPushButton>(kPage, QStringLiteral("addBtn"));
        QCOMPARE(refresh->text(), QStringLiteral("刷新模型列表"));
        QCOMPARE(importanceOf(refresh), Importance::High);
        QCOMPARE(add->text(), QStringLiteral("添加供应商"));
        QCOMPARE(importanceOf(add), Importance::Success);
        QVERIFY2(!QFile::exists(qs(getQuorvaneConfigPath())), "building the page writes nothing");
    }

    void primaryWithoutProvidersComesFirst()
    {
        Sandbox box;
        // The setters return a value that tests true on failure, so the negation checks that the
        // write succeeded.
        QVERIFY(!SetPrimaryModel("openai/gpt-4o"));
        Shell shell;
        QLayout* list = shell.find<QScrollArea>(kPage, QStringLiteral("modelsPageScroll"))->widget()->layout();
        // The primary model and the provider list are independent: a primary model with no
        // provider behind it still gets its card, above the empty-state label.
        QCOMPARE(list->itemAt(0)->widget()->objectName(), QStringLiteral("primaryCard"));
        QCOMPARE(list->itemAt(1)->widget()->objectName(), QStringLiteral("emptyLabel"));
        QStringList texts;
        for (QLabel* l : list->itemAt(0)->widget()->findChildren<QLabel*>()) texts << l->text();
        // findChildren lists siblings in the order they were added, so this pins the sequence of
        // heading, model id and hint. deleteAsksFirst relies on the id being at index 1.
        QCOMPARE(texts, (QStringList{QStringLiteral("当前主模型"), QStringLiteral("openai/gpt-4o"),
                                     QStringLiteral("所有对话将默认使用此模型")}));
    }

    void cardsShowEachProvider()
    {
        Sandbox box;
        // The providers are stored out of alphabetical order on purpose, so that the order check
        // below can tell sorting by key from insertion order.
        QVERIFY(!SetProviderConfig("openai", {"sk-abcdefghijklmnop", "https://o/v1", "openai-completions", {"gpt-4o"}}));
        QVERIFY(!SetProviderConfig("open", {"12345678", "", "", {"b", "a"}}));
        QVERIFY(!SetProviderConfig("myllm", {"123456789", "http://localhost:8000/v1", "", {}}));
        QVERIFY(!SetProviderConfig("deepseek", {"", "https://d/v1", "", {"chat"}}));
        QVERIFY(!SetProviderConfig("custom", {}));
        QVERIFY(!SetPrimaryModel("openai/gpt-4o"));
        Shell shell;

        QStringList order;
        for (QFrame* c : providerCards(shell)) order << c->property("providerKey").toString();
        QCOMPARE(order, (QStringList{"custom", "deepseek", "myllm", "open", "openai"}));

        struct Want {
            const char* key;
            const char* title;
            const char* url;
            const char* keyStatus;
            const char* models;
            bool primaryEnabled;
        };
        // The rows pin the edge cases. An 8-character key shows as ***, while 9 characters give
        // the first and last four, so "123456789" becomes 1234...6789. Models keep their stored
        // order, hence "b, a". "open" stays enabled although the primary "openai/gpt-4o" starts
        // with those letters, so a bare prefix test would be wrong. "custom" is a known row and
        // takes its label, while unknown keys get a suffix.
        const Want wants[] = {
            {"custom", "自定义...", "API: ", "API Key: 未设置", "模型: 未配置", true},
            {"deepseek", "DeepSeek", "API: https://d/v1", "API Key: 未设置", "模型: chat", true},
            {"myllm", "myllm (自定义)", "API: http://localhost:8000/v1", "API Key: 已设置 (1234...6789)", "模型: 未配置",
             true},
            {"open", "open (自定义)", "API: ", "API Key: 已设置 (***)", "模型: b, a", true},
            {"openai", "OpenAI", "API: https://o/v1", "API Key: 已设置 (sk-a...mnop)", "模型: gpt-4o", false},
        };
        for (const Want& w : wants) {
            QFrame* c = card(shell, QString::fromUtf8(w.key));
            QVERIFY2(c, w.key);
            QCOMPARE(cardText(c, "nameLabel"), QString::fromUtf8(w.title));
            QVERIFY(cardText(c, "nameLabel") == QString::fromUtf8(w.title) &&
                    c->findChild<QLabel*>(QStringLiteral("nameLabel"))->font().bold());
            QCOMPARE(cardText(c, "urlLabel"), QString::fromUtf8(w.url));
            QCOMPARE(cardText(c, "keyLabel"), QString::fromUtf8(w.keyStatus));
            QCOMPARE(cardText(c, "modelsLabel"), QString::fromUtf8(w.models));
            // The button depends on whether this provider holds the primary model, not on whether
            // it has models: "custom" and "myllm" have none and are still enabled. The click
            // itself deals with an empty list, see setAsPrimary.
            QCOMPARE(cardButton(c, "setPrimaryBtn")->isEnabled(), w.primaryEnabled);
            QCOMPARE(importanceOf(cardButton(c, "setPrimaryBtn")), Importance::Warning);
            QCOMPARE(importanceOf(cardButton(c, "editBtn")), Importance::High);
            QCOMPARE(importanceOf(cardButton(c, "deleteBtn")), Importance::Danger);
        }
    }

    void setAsPrimary()
    {
        Sandbox box;
        QVERIFY(!SetProviderConfig("open", {"", "", "", {"b", "a"}}));
        QVERIFY(!SetProviderConfig("bare", {}));
        Shell shell;

        // Taken so that the refused click on "bare" can be shown to leave the file untouched byte
        // for byte.
        const std::string before = assistantFile();
        qsizetype from = shell.ui->logLines.size();
        cardButton(card(shell, "bare"), "setPrimaryBtn")->click();
        QCOMPARE(logSince(shell, from), QStringList{QStringLiteral("[模型] 请先为该供应商配置模型列表")});
        QCOMPARE(lastToast(shell), QStringLiteral("请先配置模型列表"));
        QCOMPARE(assistantFile(), before);

        // The mark is moved forward, or the refusal line from the first click would show up in the
        // next comparison.
        from = shell.ui->logLines.size();
        cardButton(card(shell, "open"), "setPrimaryBtn")->click();
        // The first model in stored order becomes the primary one. The list is {"b", "a"}, so the
        // result is open/b and not the alphabetically first open/a.
        QCOMPARE(GetPrimaryModel(), std::string("open/b"));
        QCOMPARE(logSince(shell, from), QStringList{QStringLiteral("[模型] 主模型已设置为: open/b")});
        QCOMPARE(lastToast(shell), QStringLiteral("主模型已更新"));
        // The rebuilt page shows the new state.
        QTRY_VERIFY(shell.find<QFrame>(kPage, QStringLiteral("primaryCard")));
        QVERIFY(!cardButton(card(shell, "open"), "setPrimaryBtn")->isEnabled());
        QVERIFY(cardButton(card(shell, "bare"), "setPrimaryBtn")->isEnabled());
    }

    void setAsPrimaryRefusedForBrokenFile()
    {
        Sandbox box;
        QVERIFY(!SetProviderConfig("open", {"", "", "", {"b"}}));
        Shell shell;
        // The provider part is well formed and the damage comes at the end: "oops" has no value
        // and the outer brace is not closed. The file is broken after the Shell is built, so there
        // is still a card to click when the save meets the bad content.
        const std::string broken = R"({"models": {"providers": {"open": {"models": ["b"]}}}, "oops")";
        writeAssistantFile(broken);
        const qsizetype from = shell.ui->logLines.size();
        cardButton(card(shell, "open"), "setPrimaryBtn")->click();
        const QStringList lines = logSince(shell, from);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("[模型] 设置主模型失败: 配置文件 ")), qPrintable(lines[0]));
        QCOMPARE(lastToast(shell), QStringLiteral("设置失败"));
        // A file that cannot be parsed must be left as it is; writing a fresh one over it would
        // lose whatever the user could still repair by hand.
        QCOMPARE(assistantFile(), broken);
        QVERIFY2(card(shell, "open"), "the page stays");
    }

    void deleteAsksFirst()
    {
        Sandbox box;
        QVERIFY(!SetProviderConfig("openai", {"k", "u", "", {"gpt-4o"}}));
        QVERIFY(!SetProviderConfig("zai", {"k", "u", "", {"glm"}}));
        QVERIFY(!SetPrimaryModel("openai/gpt-4o"));
        Shell shell;

        QString askedTitle, askedMessage;
        bool answer = false;
        // The handler captures answer by reference, so one handler first declines and then, after
        // answer is set to true, accepts.
        setConfirmHandler([&](const QString& title, const QString& message) {
            askedTitle = title;
            askedMessage = message;
            return answer;
        });
        const std::string before = assistantFile();
        qsizetype from = shell.ui->logLines.size();
        cardButton(card(shell, "openai"), "deleteBtn")->click();
        QCOMPARE(askedTitle, QStringLiteral("确认删除"));
        // The question names the provider by its display name, OpenAI, while the log line further
        // down uses the stored key, openai.
        QCOMPARE(askedMessage, QStringLiteral("确定要删除供应商「OpenAI」的配置吗？"));
        QCOMPARE(assistantFile(), before);
        QVERIFY(logSince(shell, from).isEmpty());

        answer = true;
        // The mark in from is still good here, because the declined attempt was just shown to log
        // nothing.
        cardButton(card(shell, "openai"), "deleteBtn")->click();
        QCOMPARE(logSince(shell, from), QStringList{QStringLiteral("[模型] 已删除供应商: openai")});
        QCOMPARE(lastToast(shell), QStringLiteral("已删除"));
        QTRY_VERIFY(!card(shell, "openai"));
        QVERIFY(card(shell, "zai"));
        // Deleting a provider does not touch the primary model, even when that model belonged to
        // the deleted provider. The page goes on showing it in the primary card.
        QCOMPARE(GetPrimaryModel(), std::string("openai/gpt-4o"));
        QLayout* list = shell.find<QScrollArea>(kPage, QStringLiteral("modelsPageScroll"))->widget()->layout();
        QVERIFY(list->itemAt(0)->widget()->findChildren<QLabel*>().at(1)->text() == QStringLiteral("openai/gpt-4o"));
    }

    void pageRefreshReportsTheCount()
    {
        Sandbox box;
        Shell shell;
        auto* refresh = shell.find<QPushButton>(kPage, QStringLiteral("refreshBtn"));
        struct Case {
            QString script;
            QStringList log;
            QString toast;
        };
        // kListing also writes to standard error and still yields 2 models, so that stream must
        // stay out of the JSON. An empty array counts as success with 0 models. In the last case
        // the output is valid but the exit status is 1, and the status decides.
        const Case cases[] = {
            {kListing,
             {QStringLiteral("[模型] 正在从 quorvane 获取模型列表..."), QStringLiteral("[模型] 获取到 2 个可用模型")},
             QStringLiteral("获取到 2 个模型")},
            {QStringLiteral("echo '[]'"),
             {QStringLiteral("[模型] 正在从 quorvane 获取模型列表..."), QStringLiteral("[模型] 获取到 0 个可用模型")},
             QStringLiteral("获取到 0 个模型")},
            {QStringLiteral("echo '[]'; exit 1"),
             {QStringLiteral("[模型] 正在从 quorvane 获取模型列表..."),
              QStringLiteral("[模型] 获取模型列表失败: exit status 1")},
             QStringLiteral("获取模型列表失败")},
        };
        for (const Case& c : cases) {
            box.fake(QStringLiteral("quorvane"), c.script);
            const qsizetype from = shell.ui->logLines.size();
            refresh->click();
            // The listing finishes after click() has returned, so the log and toast are complete
            // only once the background work is done.
            waitIdle();
            QCOMPARE(logSince(shell, from), c.log);
            QCOMPARE(lastToast(shell), c.toast);
        }
    }

    void addDialogAtOpening()
    {
        Sandbox box;
        Shell shell;
        QDialog* d = openAdd(shell);
        QVERIFY(d);
        QCOMPARE(d->windowModality(), Qt::WindowModal);
        QCOMPARE(d->parentWidget(), shell.window.get());
        QCOMPARE(part<QWidget>(d, "formContent")->size(), QSize(520, 560));
        auto* select = part<QComboBox>(d, "providerSelect");
        QCOMPARE(select->count(), 12);
        // Index -1 means no row is chosen, which is also what lets the combo box show its
        // placeholder text.
        QCOMPARE(select->currentIndex(), -1);
        QCOMPARE(select->placeholderText(), QStringLiteral("选择供应商"));
        QCOMPARE(select->itemText(11), QStringLiteral("自定义..."));
        QCOMPARE(part<QLineEdit>(d, "urlEntry")->placeholderText(), QStringLiteral("API Base URL (选择供应商后自动填充)"));
        QCOMPARE(part<QLineEdit>(d, "apiKeyEntry")->echoMode(), QLineEdit::Password);
        QCOMPARE(part<QLabel>(d, "modelsLabel")->text(), QStringLiteral("模型列表 (点击刷新获取可用模型)"));
        QCOMPARE(part<QPushButton>(d, "refreshModelsBtn")->text(), QStringLiteral("刷新可用模型"));
        QCOMPARE(part<QScrollArea>(d, "modelsScroll")->minimumHeight(), 120);
        QVERIFY(optionTexts(d).isEmpty());
        QCOMPARE(part<QLineEdit>(d, "modelsEntry")->placeholderText(),
                 QStringLiteral("或手动输入模型ID (逗号分隔, 如 gpt-4o,gpt-4o-mini)"));
        QCOMPARE(part<QPushButton>(d, "submitBtn")->text(), QStringLiteral("添加"));
        QCOMPARE(importanceOf(part<QPushButton>(d, "submitBtn")), Importance::Success);
        QVERIFY(!part<QLineEdit>(d, "customNameEntry")->isVisible());

        // Nothing chosen: only the toasts.
        const qsizetype from = shell.ui->logLines.size();
        part<QPushButton>(d, "submitBtn")->click();
        QCOMPARE(lastToast(shell), QStringLiteral("请选择或输入供应商"));
        part<QPushButton>(d, "refreshModelsBtn")->click();
        waitIdle();
        QCOMPARE(lastToast(shell), QStringLiteral("请先选择供应商"));
        QVERIFY(logSince(shell, from).isEmpty());
        QVERIFY(d->isVisible());
        QVERIFY(!QFile::exists(qs(getQuorvaneConfigPath())));

        // QPointer turns null when the dialog is destroyed, so the test proves deletion and not
        // mere hiding. From the click on, d itself must not be used.
        QPointer<QDialog> gone = d;
        part<QPushButton>(d, "cancelBtn")->click();
        QTRY_VERIFY(!gone);
        QVERIFY(logSince(shell, from).isEmpty());
        QVERIFY(!QFile::exists(qs(getQuorvaneConfigPath())));
    }

    void choosingRowsFillsTheUrl()
    {
        Sandbox box;
        Shell shell;
        QDialog* d = openAdd(shell);
        auto* url = part<QLineEdit>(d, "urlEntry");
        auto* name = part<QLineEdit>(d, "customNameEntry");
        // Typed text does not survive a choice: picking OpenAI replaces "typed" with that
        // provider's URL, and the custom row then empties the field.
        url->setText(QStringLiteral("typed"));
        choose(d, QStringLiteral("OpenAI"));
        QCOMPARE(url->text(), u(urls::openai));
        choose(d, QStringLiteral("自定义..."));
        QCOMPARE(url->text(), QString());
        QCOMPARE(url->placeholderText(), QStringLiteral("请输入 API Base URL"));
        QVERIFY(name->isVisible());
        choose(d, QStringLiteral("Anthropic (Claude)"));
        QCOMPARE(url->text(), u(urls::anthropic));
        // Choosing a row changes the placeholder from the opening text for good; leaving the
        // custom row does not bring the first one back.
        QCOMPARE(url->placeholderText(), QStringLiteral("请输入 API Base URL"));
        QVERIFY(!name->isVisible());
    }

    void addStoresWhatWasEntered()
    {
        Sandbox box;
        box.fake(QStringLiteral("quorvane"), kListing);
        Shell shell;

        struct Case {
            const char* name;
            QString label;
            QString customName;
            QString url;
            QString key;
            QStringList tick;
            QString typed;
            std::string providerKey;
            ProviderConfig want;
            QString logTail;
        };
        // Typed models are split at commas, trimmed, and stripped of empty parts, so "x, y," gives
        // x and y. The URL and the custom name are trimmed, but the key keeps its blanks: " sk-key
        // " is stored as entered. The blank inside "my llm" also stays, since trimming touches
        // just the ends.
        const Case cases[] = {
            {"typed models, blanks around url and key", QStringLiteral("DeepSeek"), {},
             QStringLiteral("  https://d/v1 \t"), QStringLiteral(" sk-key "), {}, QStringLiteral("x, y,"),
             "deepseek", {" sk-key ", "https://d/v1", "openai-completions", {"x", "y"}}, QStringLiteral("模型: [x y]")},
            {"ticked models win", QStringLiteral("OpenAI"), {}, {}, QStringLiteral("k"),
             {QStringLiteral("gpt-4o (GPT-4o)")}, QStringLiteral("x,y"), "openai",
             {"k", std::string(urls::openai), "openai-completions", {"gpt-4o"}}, QStringLiteral("模型: [gpt-4o]")},
            {"nothing at all", QStringLiteral("Mistral AI"), {}, QStringLiteral(""), QString(), {}, QString(), "mistral",
             {"", "", "openai-completions", {}}, QStringLiteral("模型: []")},
            {"custom row names the provider", QStringLiteral("自定义..."), QStringLiteral("  my llm "),
             QStringLiteral("http://localhost:1/v1"), QString(), {}, QStringLiteral("m"), "my llm",
             {"", "http://localhost:1/v1", "openai-completions", {"m"}}, QStringLiteral("模型: [m]")},
        };
        for (const Case& c : cases) {
            QDialog* d = openAdd(shell);
            QVERIFY2(d, c.name);
            choose(d, c.label);
            part<QLineEdit>(d, "customNameEntry")->setText(c.customName);
            // A null URL means the case keeps what choosing the row filled in, as for OpenAI.
            // QStringLiteral("") is empty but not null, so the Mistral case really clears the
            // field.
            if (!c.url.isNull()) part<QLineEdit>(d, "urlEntry")->setText(c.url);
            part<QLineEdit>(d, "apiKeyEntry")->setText(c.key);
            // The add dialog opens without options, so a box can be ticked only after a refresh
            // has delivered the listing.
            if (!c.tick.isEmpty()) {
                part<QPushButton>(d, "refreshModelsBtn")->click();
                waitIdle();
                for (const QString& t : c.tick) tick(d, t);
            }
            part<QLineEdit>(d, "modelsEntry")->setText(c.typed);
            // Taken after the refresh, which logs lines of its own; taken earlier, the count of 2
            // below would not hold for the ticked case.
            const qsizetype from = shell.ui->logLines.size();
            QPointer<QDialog> gone = d;
            part<QPushButton>(d, "submitBtn")->click();
            QCOMPARE(stored(c.providerKey), c.want);
            const QStringList lines = logSince(shell, from);
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], QStringLiteral("[模型] 添加供应商: ") + qs(c.providerKey));
            QCOMPARE(lines[1], QStringLiteral("[模型] 供应商 %1 已添加, ").arg(qs(c.providerKey)) + c.logTail);
            QCOMPARE(lastToast(shell), QStringLiteral("添加成功"));
            // Waits for the old dialog to be gone before the next case opens its own, so the two
            // cannot be confused.
            QTRY_VERIFY(!gone);
            QTRY_VERIFY(card(shell, qs(c.providerKey)));
        }
        const nlohmann::json file = nlohmann::json::parse(assistantFile());
        // Empty fields are left out of the file instead of being written as empty values. The file
        // is const, and operator[] on const JSON requires the key to exist; the loop has already
        // shown through stored() that the mistral entry does.
        QVERIFY(!file["models"]["providers"]["mistral"].contains("models"));
        QVERIFY(!file["models"]["providers"]["mistral"].contains("apiKey"));
        QVERIFY2(!shell.ui->logLines.join('\n').contains(QStringLiteral("sk-key")), "keys stay out of the log");
    }

    void customRowNeedsAName()
    {
        Sandbox box;
        Shell shell;
        QDialog* d = openAdd(shell);
        choose(d, QStringLiteral("自定义..."));
        // A name of blanks trims to nothing and is treated like no provider at all, although a row
        // is chosen.
        part<QLineEdit>(d, "customNameEntry")->setText(QStringLiteral("   "));
        part<QPushButton>(d, "submitBtn")->click();
        QCOMPARE(lastToast(shell), QStringLiteral("请选择或输入供应商"));
        QVERIFY(d->isVisible());
        QVERIFY(!QFile::exists(qs(getQuorvaneConfigPath())));
    }

    void failedAddKeepsTheDialog()
    {
        Sandbox box;
        Shell shell;
        writeAssistantFile("not json");
        QDialog* d = openAdd(shell);
        choose(d, QStringLiteral("DeepSeek"));
        const qsizetype from = shell.ui->logLines.size();
        part<QPushButton>(d, "submitBtn")->click();
        const QStringList lines = logSince(shell, from);
        // The first line announces the attempt and the second reports the failure, so the
        // announcement is logged before the save is tried.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].startsWith(QStringLiteral("[模型] 添加失败: 配置文件 ")), qPrintable(lines[1]));
        QCOMPARE(lastToast(shell), QStringLiteral("添加失败"));
        QVERIFY(d->isVisible());
        QCOMPARE(assistantFile(), std::string("not json"));
    }

    void addRefreshKeepsWhatWasStored()
    {
        Sandbox box;
        box.fake(QStringLiteral("quorvane"), kListing);
        // timeoutMs is not a field of ProviderConfig, and o1 and o3 are not in the fake listing.
        // Both are there to be lost if the refresh rebuilt the entry instead of updating it.
        writeAssistantFile(R"({"models": {"providers": {"openai": {"apiKey": "old", "api": "responses",
                              "models": ["o1", "o3"], "timeoutMs": 9}}}})");
        Shell shell;
        QDialog* d = openAdd(shell);
        choose(d, QStringLiteral("OpenAI"));
        part<QLineEdit>(d, "urlEntry")->setText(QStringLiteral(" https://proxy/v1 "));
        const qsizetype from = shell.ui->logLines.size();
        part<QPushButton>(d, "refreshModelsBtn")->click();
        waitIdle();
        QCOMPARE(logSince(shell, from), (QStringList{QStringLiteral("[模型] 正在保存配置并获取模型列表..."),
                                                     QStringLiteral("[模型] 获取到 2 个模型")}));
        QCOMPARE(optionTexts(d), (QStringList{"gpt-4o (GPT-4o)", "gpt-4o-mini (GPT-4o mini)"}));
        part<QPushButton>(d, "cancelBtn")->click();
        // The refresh saves before it lists, and cancelling does not undo that. The trimmed proxy
        // URL is stored, the empty key entry leaves "old" in place, and the API type and model
        // list stay as they were.
        QCOMPARE(stored("openai"), (ProviderConfig{"old", "https://proxy/v1", "responses", {"o1", "o3"}}));
        QVERIFY(nlohmann::json::parse(assistantFile())["models"]["providers"]["openai"]["timeoutMs"] == 9);
    }

    void editDialogSavesAtOnce()
    {
        Sandbox box;
        QVERIFY(!SetProviderConfig("p", {"sk-stored", "https://p/v1", "", {"a", "b", "c"}}));
        Shell shell;
        QDialog* d = openEdit(shell, "p");
        QVERIFY(d);
        QCOMPARE(part<QWidget>(d, "formContent")->size(), QSize(520, 500));
        QVERIFY(!part<QComboBox>(d, "providerSelect"));
        QCOMPARE(part<QLineEdit>(d, "urlEntry")->text(), QStringLiteral("https://p/v1"));
        QCOMPARE(part<QLineEdit>(d, "urlEntry")->placeholderText(), QStringLiteral("API Base URL"));
        auto* key = part<QLineEdit>(d, "apiKeyEntry");
        QCOMPARE(key->text(), QStringLiteral("sk-stored"));
        QCOMPARE(key->echoMode(), QLineEdit::Password);
        QCOMPARE(key->placeholderText(), QStringLiteral("API Key (留空保持不变)"));
        QCOMPARE(part<QLabel>(d, "modelsLabel")->text(), QStringLiteral("模型列表"));
        // The edit dialog's refresh button has a name of its own, ending in 2, so the lookup used
        // for the add dialog finds nothing here.
        QVERIFY(part<QPushButton>(d, "refreshModelsBtn2"));
        QCOMPARE(optionTexts(d), (QStringList{"a", "b", "c"}));
        QCOMPARE(tickedTexts(d), (QStringList{"a", "b", "c"}));
        QCOMPARE(part<QLineEdit>(d, "modelsEntry")->text(), QStringLiteral("a,b,c"));
        QCOMPARE(part<QLineEdit>(d, "modelsEntry")->placeholderText(), QStringLiteral("或手动输入模型ID (逗号分隔)"));
        QCOMPARE(part<QPushButton>(d, "submitBtn")->text(), QStringLiteral("保存"));

        const qsizetype from = shell.ui->logLines.size();
        QPointer<QDialog> gone = d;
        part<QPushButton>(d, "submitBtn")->click();
        // Saving without a change still fills in the API type: the entry was stored with an empty
        // one and comes back as openai-completions.
        QCOMPARE(stored("p"), (ProviderConfig{"sk-stored", "https://p/v1", "openai-completions", {"a", "b", "c"}}));
        QCOMPARE(logSince(shell, from),
                 (QStringList{QStringLiteral("[模型] 更新供应商: p"), QStringLiteral("[模型] 供应商 p 已更新")}));
        QCOMPARE(lastToast(shell), QStringLiteral("更新成功"));
        QTRY_VERIFY(!gone);
    }

    void editDialogRules()
    {
        Sandbox box;
        Shell shell;
        struct Case {
            const char* name;
            ProviderConfig before;
            std::function<void(QDialog*)> edit;
            ProviderConfig after;
        };
        // Each case is the stored entry, what the user does, and the entry expected after saving.
        // An API type already set, such as "x", is kept; an empty one gets the default. Ticks beat
        // the typed list as soon as one box is ticked. Selection follows tick order: from a, b,
        // unticking a leaves b, and ticking it again gives b, a.
        const Case cases[] = {
            {"empty key entry keeps the stored key", {"sk-1", "u", "anthropic-messages", {"a"}},
             [](QDialog* d) { part<QLineEdit>(d, "apiKeyEntry")->clear(); },
             {"sk-1", "u", "anthropic-messages", {"a"}}},
            {"a new key replaces it", {"sk-1", "u", "", {"a"}},
             [](QDialog* d) { part<QLineEdit>(d, "apiKeyEntry")->setText(QStringLiteral("sk-2")); },
             {"sk-2", "u", "openai-completions", {"a"}}},
            {"unticked all, typed list counts", {"k", "u", "x", {"a", "b"}},
             [](QDialog* d) {
                 tick(d, QStringLiteral("a"), false);
                 tick(d, QStringLiteral("b"), false);
                 part<QLineEdit>(d, "modelsEntry")->setText(QStringLiteral("m1,m2"));
             },
             {"k", "u", "x", {"m1", "m2"}}},
            {"ticked ones win over the typed list", {"k", "u", "x", {"a", "b"}},
             [](QDialog* d) {
                 tick(d, QStringLiteral("a"), false);
                 part<QLineEdit>(d, "modelsEntry")->setText(QStringLiteral("m1,m2"));
             },
             {"k", "u", "x", {"b"}}},
            {"a new tick goes to the end", {"k", "u", "x", {"a", "b"}},
             [](QDialog* d) {
                 tick(d, QStringLiteral("a"), false);
                 tick(d, QStringLiteral("a"));
             },
             {"k", "u", "x", {"b", "a"}}},
        };
        for (const Case& c : cases) {
            QVERIFY(!SetProviderConfig("p", c.before));
            // The entry is replaced behind the page's back, so the page has to be rebuilt before
            // its card is used to open the dialog.
            shell.ui->rebuild(Page::Models);
            QTRY_VERIFY(card(shell, "p"));
            QDialog* d = openEdit(shell, "p");
            QVERIFY2(d, c.name);
            c.edit(d);
            part<QPushButton>(d, "submitBtn")->click();
            // Uses == inside QVERIFY2 rather than QCOMPARE, so that a failure prints the name of
            // the case.
            QVERIFY2(stored("p") == c.after, c.name);
            QTRY_VERIFY(!dialog(shell, "editProviderDialog"));
        }
    }

    void twoRefreshesKeepTicks()
    {
        Sandbox box;
        box.fake(QStringLiteral("quorvane"), kListing);
        QVERIFY(!SetProviderConfig("p", {"sk-stored", "https://p/v1", "", {"a", "b"}}));
        Shell shell;
        QDialog* d = openEdit(shell, "p");
        auto* refresh = part<QPushButton>(d, "refreshModelsBtn2");
        refresh->click();
        waitIdle();
        const QStringList afterFirst = optionTexts(d);
        // The listing replaces the boxes on display, so the stored ids a and b vanish from view
        // because the fake assistant does not list them.
        QCOMPARE(afterFirst, (QStringList{"gpt-4o (GPT-4o)", "gpt-4o-mini (GPT-4o mini)"}));
        tick(d, QStringLiteral("gpt-4o (GPT-4o)"));
        refresh->click();
        waitIdle();
        QCOMPARE(optionTexts(d), afterFirst);
        QCOMPARE(tickedTexts(d), QStringList{"gpt-4o (GPT-4o)"});
        // The stored ids are no longer shown but stay selected.
        QCOMPARE(checks(d)->selected(), (QStringList{"a", "b", "gpt-4o (GPT-4o)"}));
        part<QPushButton>(d, "submitBtn")->click();
        // The label "gpt-4o (GPT-4o)" is reduced to its id on saving, while plain ids pass
        // unchanged. The hidden a and b are saved too, ahead of the later tick.
        QCOMPARE(stored("p").Models, (std::vector<std::string>{"a", "b", "gpt-4o"}));
    }

    void editRefreshThenCancelKeepsTheEntry()
    {
        Sandbox box;
        // The command succeeds but prints no JSON, so the failure comes from parsing and not from
        // the exit status.
        box.fake(QStringLiteral("quorvane"), QStringLiteral("echo 'not json'"));
        writeAssistantFile(R"({"models": {"providers": {"p": {"apiKey": "sk-stored", "baseUrl": "old",
                              "models": ["a", "b"], "extra": true}}}})");
        Shell shell;
        QDialog* d = openEdit(shell, "p");
        part<QLineEdit>(d, "apiKeyEntry")->clear();
        part<QLineEdit>(d, "urlEntry")->setText(QStringLiteral("new"));
        const QStringList optionsBefore = optionTexts(d);
        const qsizetype from = shell.ui->logLines.size();
        part<QPushButton>(d, "refreshModelsBtn2")->click();
        waitIdle();
        const QStringList lines = logSince(shell, from);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].startsWith(QStringLiteral("[模型] 获取失败: 模型列表不是有效的 JSON")), qPrintable(lines[1]));
        QCOMPARE(lastToast(shell), QStringLiteral("获取模型列表失败"));
        QCOMPARE(optionTexts(d), optionsBefore);
        part<QPushButton>(d, "cancelBtn")->click();
        // The new URL was saved before the listing failed, and neither the failure nor the cancel
        // takes it back. The cleared key entry left sk-stored alone. The API type is still empty,
        // because the default is filled in on submit and not on refresh.
        QCOMPARE(stored("p"), (ProviderConfig{"sk-stored", "new", "", {"a", "b"}}));
        QVERIFY(nlohmann::json::parse(assistantFile())["models"]["providers"]["p"]["extra"] == true);
    }
};

// Supplies main(), which creates the application object and runs the slots. The moc file has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ModelsTest)
#include "models_test.moc"
