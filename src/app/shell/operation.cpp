// One operation that changes the machine at a time: the one-click install, the update, the two
// dashboard scripts and the doctor's fixes. Detection, the speed test and reading stay free.
#include "ui.h"
#include "widgets/notice.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace qv {
namespace {

// Why the buttons that start an operation are disabled, for their tooltip and the refusal's toast.
QString reasonText(Operation op)
{
    switch (op) {
    case Operation::Install: return QStringLiteral("正在安装 Quorvane，请稍候");
    case Operation::Update: return QStringLiteral("正在更新 Quorvane，请稍候");
    // The script runs in its own window, which stays open at PowerShell's prompt once it is done:
    // waiting does not help, closing the window does.
    case Operation::NodeScript:
        return QStringLiteral("便携版 Node.js 安装脚本的 PowerShell 窗口仍开着，脚本结束后关闭该窗口即可继续");
    case Operation::Removal: return QStringLiteral("卸载脚本的 PowerShell 窗口仍开着，脚本结束后关闭该窗口即可继续");
    case Operation::PathFix: return QStringLiteral("正在修改用户 Path，请稍候");
    case Operation::ProxyFix: return QStringLiteral("正在修改 npm 的代理设置，请稍候");
    case Operation::PolicyFix: break;
    }
    return QStringLiteral("正在设置执行策略，请稍候");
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

bool heldByWindow(Operation op) { return op == Operation::NodeScript || op == Operation::Removal; }

} // namespace

bool UI::heldByScriptWindow() const { return busyWith && heldByWindow(*busyWith); }

QString UI::busyText() const
{
    return busyWith ? reasonText(*busyWith) : QString();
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
    const bool held = heldByScriptWindow();
    for (QWidget* hint : operationHints) {
        if (!hint) continue;
        if (held) hintLabel(hint)->setText(reason);
        hint->setVisible(held);
    }
}

QWidget* UI::scriptWindowHint()
{
    std::erase_if(operationHints, [](const QPointer<QWidget>& h) { return h.isNull(); });
    QWidget* hint = makeHint(busyText(), isDark);
    hint->setObjectName(QStringLiteral("scriptWindowHint"));
    // Hidden before it has a parent is fine; shown before, it would be a window of its own.
    if (!heldByScriptWindow()) hint->hide();
    operationHints.emplace_back(hint);
    return hint;
}

void UI::guardOperationButton(QPushButton* button)
{
    // Pages are rebuilt often: the buttons of pages that are gone are dropped here.
    std::erase_if(operationButtons, [](const QPointer<QPushButton>& b) { return b.isNull(); });
    operationButtons.emplace_back(button);
    applyTo(button, busyText());
}

} // namespace qv
