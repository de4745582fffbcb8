// The channels page: one card per channel with its switch, saved on demand.
#include "ui.h"
#include "widgets/widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qv {
namespace {

QString enabledText(bool on) { return on ? QStringLiteral("已启用") : QStringLiteral("已禁用"); }

} // namespace

// The row switches change cfg in memory only; the save button writes the whole of cfg with
// SaveConfig.
QWidget* UI::buildChannels()
{
    auto* saveBtn = makeButton(QStringLiteral("保存频道配置"), QStringLiteral("save"), Importance::High);
    saveBtn->setObjectName(QStringLiteral("saveChannels"));
    QObject::connect(saveBtn, &QPushButton::clicked, saveBtn, [this] {
        // A failed write must not read as saved: the switches would be lost at the next start.
        if (Error err = SaveConfig(cfg))
            appendLog(QStringLiteral("[频道] 频道配置保存失败: ") + qs(err.text()));
        else
            appendLog(QStringLiteral("[频道] 频道配置已保存"));
    });

    std::vector<QWidget*> rows;
    // An unset channel list counts as zero, so the page then holds just its save button.
    const int count = cfg.Channels ? static_cast<int>(cfg.Channels->size()) : 0;
    for (int i = 0; i < count; ++i) rows.push_back(buildChannelRow(i));
    return makeCardListPage(QStringLiteral("频道设置"), {saveBtn}, rows);
}

// Requires cfg.Channels to be set and index to lie within it, as the loop in buildChannels
// ensures.
QWidget* UI::buildChannelRow(int index)
{
    const ChannelSetting& channel = cfg.Channels->at(static_cast<std::size_t>(index));
    const QString name = qs(channel.Name);
    const bool enabled = channel.Enabled;

    // The label is rich text, so the name is escaped: a name containing "<" would otherwise be
    // read as markup.
    auto* nameLabel = new QLabel(QStringLiteral("<b>") + name.toHtmlEscaped() + QStringLiteral("</b>"));
    nameLabel->setObjectName(QStringLiteral("channelName"));
    nameLabel->setTextFormat(Qt::RichText);
    nameLabel->setWordWrap(false);
    nameLabel->setAccessibleName(name);

    auto* status = makeLabel(enabledText(enabled), {.bold = true});
    status->setObjectName(QStringLiteral("channelStatus"));

    auto* check = new QCheckBox(QStringLiteral("启用"));
    check->setObjectName(QStringLiteral("channelEnabled"));
    // The handler keeps the index, not the channel reference, and tests it again on every toggle
    // because the list may have been replaced or shortened since the row was built.
    QObject::connect(check, &QCheckBox::toggled, check, [this, index, status](bool on) {
        if (!cfg.Channels || index >= static_cast<int>(cfg.Channels->size())) return;
        (*cfg.Channels)[static_cast<std::size_t>(index)].Enabled = on;
        status->setText(enabledText(on));
        status->setAccessibleName(status->text());
        status->update();
    });
    // Runs after the connection, so an enabled channel fires toggled once here: it writes back the
    // same value and gives the status label its accessible name. A disabled channel matches the
    // box's initial state and fires nothing.
    check->setChecked(enabled);

    // Shows the state of the last build only; it is not a control.
    auto* badge = makeButton(QString(), enabled ? QStringLiteral("check") : QStringLiteral("mail-send"),
                             Importance::Medium, enabledText(enabled));
    badge->setObjectName(QStringLiteral("channelBadge"));
    badge->setEnabled(false);

    auto* rowWidget = new QWidget;
    auto* rowBox = new QHBoxLayout(rowWidget);
    rowBox->setContentsMargins(0, 0, 0, 0);
    rowBox->addWidget(badge);
    rowBox->addWidget(nameLabel);
    rowBox->addStretch(1);
    rowBox->addWidget(status);
    rowBox->addWidget(check);

    auto* content = new QWidget;
    (new QVBoxLayout(content))->addWidget(rowWidget);
    QFrame* card = makePaddedCard(content);
    // The index makes the object name unique on the page: the first card is channelCard0.
    card->setObjectName(QStringLiteral("channelCard%1").arg(index));
    return card;
}

} // namespace qv
