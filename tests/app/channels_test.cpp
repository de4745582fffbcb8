// Channels page: one card per channel, switches kept in memory until saved.
#include "testsupport.h"

#include <QCheckBox>
#include <QLabel>

using namespace qv;
using namespace qv::test;

namespace {

// One card's visible state, copied out of the widgets so that the tests compare plain values.
struct Row {
    QString name;
    QString status;
    bool ticked;
    QString badgeIcon;
    bool badgeEnabled;
};

// A missing card gives an empty Row, whose empty name then fails the comparison in the test.
Row rowOf(const Shell& shell, int index)
{
    auto* card = shell.find<QFrame>(4, QStringLiteral("channelCard%1").arg(index));
    if (!card) return {};
    auto* badge = card->findChild<QPushButton*>(QStringLiteral("channelBadge"));
    // The name comes from accessibleName because the label's own text carries <b> markup.
    return {card->findChild<QLabel*>(QStringLiteral("channelName"))->accessibleName(),
            card->findChild<QLabel*>(QStringLiteral("channelStatus"))->text(),
            card->findChild<QCheckBox*>(QStringLiteral("channelEnabled"))->isChecked(),
            badge->property("iconName").toString(), badge->isEnabled()};
}

// Counts by object name, because QLabel is itself a QFrame and would otherwise be counted too.
int cardCount(const Shell& shell)
{
    int n = 0;
    for (QFrame* f : shell.page(4)->findChildren<QFrame*>())
        if (f->objectName().startsWith(QStringLiteral("channelCard"))) ++n;
    return n;
}

// The channels as the settings file holds them.
std::vector<ChannelSetting> fileChannels()
{
    AppConfig cfg;
    const ReadResult r = readFile(getConfigPath());
    // A file that cannot be read or decoded, or that has no channel list, gives an empty list,
    // which the size check after a save would catch.
    if (r.err || !decodeConfig(r.bytes, cfg) || !cfg.Channels) return {};
    return *cfg.Channels;
}

// A name that is not in the file also reads as disabled, so a false result alone does not prove
// that the file was read.
bool enabledInFile(const std::string& name)
{
    for (const ChannelSetting& c : fileChannels())
        if (c.Name == name) return c.Enabled;
    return false;
}

} // namespace

// Each test declares its Sandbox before its Shell, so the Shell is destroyed first and the Sandbox
// outlives it.
class ChannelsTest : public QObject {
    Q_OBJECT
private slots:
    // Only WebChat starts enabled. The number in a card's object name is the channel's position in
    // the list, so this also fixes the order.
    void defaultsGiveNineCards()
    {
        Sandbox box;
        Shell shell;
        const QStringList names = {QStringLiteral("Discord"), QStringLiteral("WhatsApp"), QStringLiteral("Slack"),
                                   QStringLiteral("Google Chat"), QStringLiteral("Signal"), QStringLiteral("IRC"),
                                   QStringLiteral("WebChat"), QStringLiteral("飞书"), QStringLiteral("QQ Bot")};
        QCOMPARE(cardCount(shell), 9);
        for (int i = 0; i < names.size(); ++i) {
            const Row r = rowOf(shell, i);
            const bool on = names[i] == QStringLiteral("WebChat");
            QCOMPARE(r.name, names[i]);
            QCOMPARE(r.status, on ? QStringLiteral("已启用") : QStringLiteral("已禁用"));
            QCOMPARE(r.ticked, on);
            QCOMPARE(r.badgeIcon, on ? QStringLiteral("check") : QStringLiteral("mail-send"));
            // The badge is a button used as an indicator, so it must not be clickable.
            QVERIFY(!r.badgeEnabled);
        }
        // rowOf reads the plain accessible name, so the bold markup is checked separately here, on
        // card 7.
        auto* name = shell.find<QFrame>(4, QStringLiteral("channelCard7"))->findChild<QLabel*>(QStringLiteral("channelName"));
        QCOMPARE(name->textFormat(), Qt::RichText);
        QCOMPARE(name->text(), QStringLiteral("<b>飞书</b>"));
    }

    // Discord (card 0) is switched on and WebChat (card 6) off, so both directions are covered.
    // Memory and file are compared before and after the save.
    void tickingChangesStatusUntilSaved()
    {
        Sandbox box;
        // Puts the defaults on disk first, so that the checks before the save have a file to read.
        // SaveConfig's result converts to false on success.
        QVERIFY(!SaveConfig(DefaultConfig()));
        Shell shell;
        auto* discord = shell.find<QFrame>(4, QStringLiteral("channelCard0"));
        discord->findChild<QCheckBox*>(QStringLiteral("channelEnabled"))->click();
        shell.find<QFrame>(4, QStringLiteral("channelCard6"))->findChild<QCheckBox*>(QStringLiteral("channelEnabled"))->click();

        const Row r = rowOf(shell, 0);
        QCOMPARE(r.status, QStringLiteral("已启用"));
        QCOMPARE(r.badgeIcon, QStringLiteral("mail-send")); // only a rebuild changes the badge
        QCOMPARE(rowOf(shell, 6).status, QStringLiteral("已禁用"));
        QVERIFY(shell.ui->cfg.Channels->at(0).Enabled);
        QVERIFY(!shell.ui->cfg.Channels->at(6).Enabled);
        // The file still holds the state from before the clicks. Finding WebChat enabled shows
        // that it was really read.
        QVERIFY(!enabledInFile("Discord"));
        QVERIFY(enabledInFile("WebChat"));
        // Remembers the log's length, so that mid(logged) holds only what the save adds, which
        // must be exactly one line.
        const int logged = shell.ui->logLines.size();

        QPushButton* save = shell.button(4, QStringLiteral("保存频道配置"));
        QCOMPARE(importanceOf(save), Importance::High);
        save->click();
        QCOMPARE(shell.ui->logLines.mid(logged), QStringList{QStringLiteral("[频道] 频道配置已保存")});
        const std::vector<ChannelSetting> saved = fileChannels();
        QCOMPARE(saved.size(), std::size_t(9));
        // Discord must be the only channel enabled, which proves that switching WebChat off was
        // stored as well.
        for (const ChannelSetting& c : saved) QCOMPARE(c.Enabled, c.Name == "Discord");
    }

    void failedSaveIsReported()
    {
        Sandbox box;
        Shell shell;
        // Blocked only after the Shell is built, so that the save is what meets the failure.
        box.blockConfigFolder();
        shell.button(4, QStringLiteral("保存频道配置"))->click();
        QVERIFY2(shell.ui->logLines.last().startsWith(QStringLiteral("[频道] 频道配置保存失败: ")),
                 qPrintable(shell.ui->logLines.last()));
        // The line must be longer than its prefix, meaning that a reason follows it.
        QVERIFY(shell.ui->logLines.last().size() > QStringLiteral("[频道] 频道配置保存失败: ").size());
        QVERIFY(!shell.ui->logLines.contains(QStringLiteral("[频道] 频道配置已保存")));
    }

    void emptyListGivesOnlyTheHeader()
    {
        Sandbox box;
        AppConfig cfg = DefaultConfig();
        // A list that is set but empty must be respected and not replaced by the nine defaults.
        cfg.Channels = std::vector<ChannelSetting>{};
        Shell shell(cfg);
        QCOMPARE(cardCount(shell), 0);
        QVERIFY(shell.page(4)->findChildren<QCheckBox*>().isEmpty());
        // The save button belongs to the header, so it remains without any cards.
        QVERIFY(shell.button(4, QStringLiteral("保存频道配置")));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ChannelsTest)
#include "channels_test.moc"
