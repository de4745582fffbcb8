// Skills page: one card per skill; the install toggle writes the file and redraws the page.
#include "testsupport.h"

#include <QLabel>

using namespace qv;
using namespace qv::test;

namespace {

// Cards are found by position through their object name, so index 0 asks for skillCard0. The
// lookup runs afresh on each call, which matters because an install toggle replaces the whole page
// and would leave a kept pointer behind.
QFrame* card(const Shell& shell, int index)
{
    return shell.find<QFrame>(3, QStringLiteral("skillCard%1").arg(index));
}

// Both lookups are dereferenced without a null check, so the index must belong to an existing
// card. The search stays inside that card because every card uses the same object names for its
// buttons.
QPushButton* cardButton(const Shell& shell, int index, const char* objectName)
{
    return card(shell, index)->findChild<QPushButton*>(QLatin1String(objectName));
}

QString cardLabel(const Shell& shell, int index, const char* objectName)
{
    return card(shell, index)->findChild<QLabel*>(QLatin1String(objectName))->text();
}

int cardCount(const Shell& shell)
{
    int n = 0;
    // findChildren searches all depths and also returns frames that are not cards, so only the
    // name prefix decides what counts.
    for (QFrame* f : shell.page(3)->findChildren<QFrame*>())
        if (f->objectName().startsWith(QStringLiteral("skillCard"))) ++n;
    return n;
}

// A failed read gives an empty array, the same as an empty file. Tests that compare bytes before
// and after therefore need a file that exists first.
QByteArray fileBytes()
{
    const ReadResult r = readFile(getConfigPath());
    return r.err ? QByteArray() : QByteArray::fromStdString(r.bytes);
}

// Reads the skills back from disk rather than from shell.ui->cfg, so a change that stayed in
// memory is not mistaken for a saved one. An undecodable file and a config without a skill list
// both give an empty vector.
std::vector<SkillEntry> fileSkills()
{
    AppConfig cfg;
    if (!decodeConfig(fileBytes().toStdString(), cfg) || !cfg.Skills) return {};
    return *cfg.Skills;
}

} // namespace

class SkillsTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsGiveEightCards()
    {
        // The sandbox is declared before the shell, so it is also destroyed after it and outlasts
        // everything the shell does.
        Sandbox box;
        Shell shell;
        struct Want {
            const char* name;
            const char* description;
            bool installed;
        };
        const Want want[] = {
            {"Brave Search", "使用 Brave Search API 进行网络搜索", true},
            {"Perplexity Sonar", "Perplexity AI 搜索集成", false},
            {"Web Tools", "网页抓取与内容提取工具", true},
            {"PDF Tool", "PDF 文件读取与处理", true},
            {"Firecrawl", "高级网页爬取与数据提取", false},
            {"Discord", "Discord 频道集成", false},
            {"Slack", "Slack 频道集成", false},
            {"Gemini", "Google Gemini 模型集成", false},
        };
        // The count comes first: the loop below dereferences cards 0 to 7.
        QCOMPARE(cardCount(shell), 8);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(cardLabel(shell, i, "skillName"), QString::fromUtf8(want[i].name));
            QCOMPARE(cardLabel(shell, i, "skillDescription"), QString::fromUtf8(want[i].description));
            QCOMPARE(cardLabel(shell, i, "skillStatus"), want[i].installed ? QStringLiteral("已安装") : QStringLiteral("未安装"));
            QPushButton* install = cardButton(shell, i, "skillInstall");
            QCOMPARE(install->text(), want[i].installed ? QStringLiteral("卸载") : QStringLiteral("安装"));
            QCOMPARE(importanceOf(install), want[i].installed ? Importance::Danger : Importance::High);
            QCOMPARE(cardButton(shell, i, "skillConfigure")->text(), QStringLiteral("配置"));
        }
    }

    void toggleWritesAndRedraws_data()
    {
        // One row for each direction: index 4 starts uninstalled and index 0 starts installed, as
        // the default list above has them.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("installedAfter");
        QTest::newRow("install Firecrawl") << 4 << QStringLiteral("[技能] 安装 Firecrawl") << true;
        QTest::newRow("uninstall Brave Search") << 0 << QStringLiteral("[技能] 卸载 Brave Search") << false;
    }
    void toggleWritesAndRedraws()
    {
        QFETCH(int, index);
        QFETCH(QString, logLine);
        QFETCH(bool, installedAfter);
        Sandbox box;
        Shell shell;
        // Changed in memory only. Finding it in the file after the click shows that the toggle
        // saves the whole config, not just the skill list.
        shell.ui->cfg.Channels->at(0).Enabled = true; // an unsaved channel switch goes along
        QWidget* before = shell.page(3);
        // The log may already hold start-up lines; mid(logged) later cuts out just those the click
        // added.
        const int logged = shell.ui->logLines.size();
        cardButton(shell, index, "skillInstall")->click();

        QCOMPARE(shell.ui->logLines.mid(logged), QStringList{logLine});
        QVERIFY(shell.page(3) != before);
        QCOMPARE(shell.ui->content->currentIndex(), 0); // the page stays off display
        QCOMPARE(cardLabel(shell, index, "skillStatus"), installedAfter ? QStringLiteral("已安装") : QStringLiteral("未安装"));
        // Looked up again because the button that was clicked belonged to the replaced page.
        QPushButton* install = cardButton(shell, index, "skillInstall");
        QCOMPARE(install->text(), installedAfter ? QStringLiteral("卸载") : QStringLiteral("安装"));
        QCOMPARE(importanceOf(install), installedAfter ? Importance::Danger : Importance::High);

        const std::vector<SkillEntry> saved = fileSkills();
        QCOMPARE(saved.size(), std::size_t(8));
        const std::vector<SkillEntry> defaults = *DefaultConfig().Skills;
        // Only the pressed skill may differ from its default. For index 4 that means entry 4 turns
        // true while 0, 2 and 3 stay true and the others false.
        for (std::size_t i = 0; i < saved.size(); ++i)
            QCOMPARE(saved[i].Installed, int(i) == index ? installedAfter : defaults[i].Installed);
        AppConfig file;
        QVERIFY(decodeConfig(fileBytes().toStdString(), file));
        QVERIFY(file.Channels->at(0).Enabled);

        // The redrawn card acts on the state it shows: a second press undoes the first.
        install->click();
        // For Firecrawl the first press gives true and this one false. The label is fetched anew
        // since this click redraws the page too.
        QCOMPARE(fileSkills()[static_cast<std::size_t>(index)].Installed, !installedAfter);
        QCOMPARE(cardLabel(shell, index, "skillStatus"), installedAfter ? QStringLiteral("未安装") : QStringLiteral("已安装"));
    }

    void buttonsThatOnlyLog()
    {
        Sandbox box;
        // SaveConfig returns something that tests false on success. Writing the file first gives
        // the byte comparison below real content to compare.
        QVERIFY(!SaveConfig(DefaultConfig()));
        const QByteArray fileBefore = fileBytes();
        Shell shell;
        QWidget* page = shell.page(3);
        const int logged = shell.ui->logLines.size();
        cardButton(shell, 2, "skillConfigure")->click();
        QPushButton* market = shell.button(3, QStringLiteral("安装技能"));
        QCOMPARE(importanceOf(market), Importance::High);
        market->click();
        QCOMPARE(shell.ui->logLines.mid(logged),
                 (QStringList{QStringLiteral("[技能] 配置 Web Tools"), QStringLiteral("[技能] 打开技能市场")}));
        QCOMPARE(fileBytes(), fileBefore);
        // The same page pointer means that neither button caused a redraw.
        QCOMPARE(shell.page(3), page);
        QCOMPARE(shell.ui->cfg.Skills->at(2).Installed, true);
    }

    void failedSaveIsReported()
    {
        Sandbox box;
        Shell shell;
        // Blocked only after the shell is up, so the failure comes from the save that the click
        // starts.
        box.blockConfigFolder();
        const int logged = shell.ui->logLines.size();
        cardButton(shell, 4, "skillInstall")->click();
        const QStringList lines = shell.ui->logLines.mid(logged);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("[技能] 安装 Firecrawl"));
        QVERIFY2(lines[1].startsWith(QStringLiteral("[技能] 技能配置保存失败: ")), qPrintable(lines[1]));
        // The toggle is not rolled back when the save fails: the redrawn card shows the new state
        // although the file lacks it.
        QCOMPARE(cardLabel(shell, 4, "skillStatus"), QStringLiteral("已安装")); // the in-memory state
    }

    void emptyListGivesOnlyTheHeader()
    {
        Sandbox box;
        AppConfig cfg = DefaultConfig();
        // Skills is optional, so this is a list that is present but empty, which is different from
        // no list at all.
        cfg.Skills = std::vector<SkillEntry>{};
        Shell shell(cfg);
        QCOMPARE(cardCount(shell), 0);
        QVERIFY(shell.button(3, QStringLiteral("安装技能")));
        // The header button's text begins with the same two characters, so this also relies on the
        // lookup matching the whole text.
        QVERIFY(!shell.button(3, QStringLiteral("安装")));
    }
};

QTEST_MAIN(SkillsTest)
#include "skills_test.moc"
