// The skills page: one card per configured skill, with its install switch.
#include "ui.h"
#include "widgets/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qv {

// Turns the configured skills into cards in their stored order. A configuration without a skill
// list gives a page with no rows, just like an empty list.
QWidget* UI::buildSkills()
{
    auto* marketBtn = makeButton(QStringLiteral("安装技能"), QStringLiteral("add"), Importance::High);
    marketBtn->setObjectName(QStringLiteral("openSkillMarket"));
    QObject::connect(marketBtn, &QPushButton::clicked, marketBtn,
                     [this] { appendLog(QStringLiteral("[技能] 打开技能市场")); });

    std::vector<QWidget*> rows;
    if (cfg.Skills) {
        // The position in cfg.Skills, which the card's install button later uses to find its entry
        // again. Skipping or sorting entries here would make it change the wrong skill.
        int index = 0;
        for (const SkillEntry& e : *cfg.Skills)
            rows.push_back(buildSkillRow(index++, qs(e.Name), qs(e.Description), e.Installed));
    }
    return makeCardListPage(QStringLiteral("技能管理"), {marketBtn}, rows);
}

// Builds one card from values taken at build time. The card does not follow later changes to the
// entry; the install button rebuilds the whole page for that.
QWidget* UI::buildSkillRow(int index, const QString& name, const QString& description, bool installed)
{
    auto* nameLabel = makeLabel(name, {.bold = true});
    nameLabel->setObjectName(QStringLiteral("skillName"));
    auto* descLabel = makeLabel(description, {.wrap = true});
    descLabel->setObjectName(QStringLiteral("skillDescription"));
    auto* status = makeLabel(installed ? QStringLiteral("已安装") : QStringLiteral("未安装"));
    status->setObjectName(QStringLiteral("skillStatus"));

    auto* installBtn = installed ? makeButton(QStringLiteral("卸载"), QString(), Importance::Danger)
                                 : makeButton(QStringLiteral("安装"), QString(), Importance::High);
    installBtn->setObjectName(QStringLiteral("skillInstall"));
    // Uses the state the card was built with: a click on a card with `installed` false stores
    // true, logs an install, saves and rebuilds, and the new card then offers the removal.
    QObject::connect(installBtn, &QPushButton::clicked, installBtn, [this, index, name, installed] {
        // The list may have been dropped or shortened since the card was built. Index 2 is fine
        // with three skills, but with two left the click does nothing.
        if (!cfg.Skills || index >= static_cast<int>(cfg.Skills->size())) return;
        (*cfg.Skills)[static_cast<std::size_t>(index)].Installed = !installed;
        // `installed` is still the state before the click, so true here means that the skill has
        // just been switched off.
        appendLog((installed ? QStringLiteral("[技能] 卸载 ") : QStringLiteral("[技能] 安装 ")) + name);
        // The page shows the new state either way; a lost write must not pass unnoticed.
        if (Error err = SaveConfig(cfg)) appendLog(QStringLiteral("[技能] 技能配置保存失败: ") + qs(err.text()));
        // The old page (and this button) is deleted later, once this handler has returned.
        rebuild(Page::Skills);
    });

    auto* configureBtn = makeButton(QStringLiteral("配置"), QString(), Importance::High);
    configureBtn->setObjectName(QStringLiteral("skillConfigure"));
    QObject::connect(configureBtn, &QPushButton::clicked, configureBtn,
                     [this, name] { appendLog(QStringLiteral("[技能] 配置 ") + name); });

    auto* top = new QHBoxLayout;
    top->addWidget(nameLabel);
    // Keeps the name at the left and pushes the status and both buttons to the right edge.
    top->addStretch(1);
    top->addWidget(status);
    top->addWidget(configureBtn);
    top->addWidget(installBtn);

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->addLayout(top);
    box->addWidget(descLabel);
    QFrame* card = makePaddedCard(content);
    card->setObjectName(QStringLiteral("skillCard%1").arg(index));
    return card;
}

} // namespace qv
