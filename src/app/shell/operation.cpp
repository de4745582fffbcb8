// One operation that changes the machine at a time: the one-click install, the update, the two
// dashboard scripts and the doctor's fixes. Detection, the speed test and reading stay free.
#include "ui.h"

#include <QPushButton>

#include <algorithm>

namespace qv {
namespace {

QString operationName(Operation op)
{
    switch (op) {
    case Operation::Install: return QStringLiteral("正在安装 Quorvane");
    case Operation::Update: return QStringLiteral("正在更新 Quorvane");
    case Operation::NodeScript: return QStringLiteral("正在安装便携版 Node.js");
    case Operation::Removal: return QStringLiteral("正在卸载 Quorvane");
    case Operation::PathFix: return QStringLiteral("正在修改用户 Path");
    case Operation::ProxyFix: return QStringLiteral("正在修改 npm 的代理设置");
    case Operation::PolicyFix: break;
    }
    return QStringLiteral("正在设置执行策略");
}

// A tooltip of the button's own is kept aside while the reason stands in for it.
void applyTo(QPushButton* button, const QString& reason)
{
    const bool blocked = button->property("operationBlocked").toBool();
    if (!reason.isEmpty()) {
        if (!blocked) button->setProperty("ownToolTip", button->toolTip());
        button->setProperty("operationBlocked", true);
        button->setEnabled(false);
        button->setToolTip(reason);
        button->setCursor(Qt::ForbiddenCursor);
    } else if (blocked) {
        button->setProperty("operationBlocked", false);
        button->setEnabled(true);
        button->setToolTip(button->property("ownToolTip").toString());
        button->setCursor(Qt::PointingHandCursor);
    }
}

} // namespace

QString UI::busyText() const
{
    return busyWith ? operationName(*busyWith) + QStringLiteral("，请稍候") : QString();
}

bool UI::operationRefused()
{
    if (!busyWith) return false;
    showToast(busyText());
    return true;
}

bool UI::beginOperation(Operation op)
{
    if (operationRefused()) return false;
    busyWith = op;
    applyOperationState();
    return true;
}

void UI::endOperation(Operation op)
{
    // A late end of a stopped run must not end the operation that began after it.
    if (busyWith != op) return;
    busyWith.reset();
    applyOperationState();
}

void UI::applyOperationState()
{
    const QString reason = busyText();
    for (QPushButton* b : operationButtons)
        if (b) applyTo(b, reason);
}

void UI::guardOperationButton(QPushButton* button)
{
    // Pages are rebuilt often: the buttons of pages that are gone are dropped here.
    std::erase_if(operationButtons, [](const QPointer<QPushButton>& b) { return b.isNull(); });
    operationButtons.emplace_back(button);
    applyTo(button, busyText());
}

} // namespace qv
