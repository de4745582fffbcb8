// "有新版本 v…" and its "更新到 v…" button, on the home page's status area and the dashboard's
// Quorvane row. The update itself runs on the home page's runner, where its output shows.
#include "shell/startup_probe.h"
#include "theme/theme.h"
#include "ui.h"
#include "widgets/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace qv {

QWidget* UI::buildUpdateOffer(bool dashboard)
{
    const QString version = offeredUpdate();
    if (version.isEmpty()) return nullptr;
    auto* offer = new QWidget;
    offer->setObjectName(QStringLiteral("updateOffer"));
    auto* box = new QHBoxLayout(offer);
    box->setContentsMargins(0, 0, 0, 0);
    // The light theme takes a darker orange: the mild one on the light page is hard to read (2.6:1).
    const QColor orange = isDark ? mildOrangeColor : mildOrangeColor.darker(140);
    auto* label = makeLabel(QStringLiteral("有新版本 v") + version, {.bold = true, .pixelSize = 14, .color = orange});
    label->setObjectName(QStringLiteral("updateText"));
    auto* button = makeButton(QStringLiteral("更新到 v") + version, QStringLiteral("download"), Importance::Success);
    button->setObjectName(QStringLiteral("updateBtn"));
    if (dashboard) {
        // The output is shown on the home page.
        QObject::connect(button, &QPushButton::clicked, button, [this] {
            if (operationRefused()) return;
            switchPage(Page::Home);
            startQuorvaneUpdate();
        });
        // One run at a time: an install or update under way leaves nothing to start here.
        dashUpdateBtn = button;
        if (homeInstalling || homeStarting) showBusy(button, true);
    } else {
        QObject::connect(button, &QPushButton::clicked, button, [this] { startQuorvaneUpdate(); });
        homeUpdateBtn = button;
        if (homeStarting) showBusy(button, true);
    }
    if (!dashboard) box->addStretch(1);
    box->addWidget(label);
    box->addSpacing(12);
    box->addWidget(button);
    if (!dashboard) box->addStretch(1);
    // Only once it has a parent: a widget without one that is made visible shows as a window.
    if (!dashboard) button->setVisible(!homeInstalling);
    guardOperationButton(button);
    tracePhase("update offer");
    return offer;
}

} // namespace qv
