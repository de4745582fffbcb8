#include "pages/dashboard/script_actions.h"

#include "services/background.h"
#include "ui.h"
#include "widgets/widgets.h"

#include "core/checks/doctor.h"
#include "core/checks/envcheck.h"
#include "core/install/embedded_scripts.h"
#include "core/install/scriptfile.h"
#include "core/process/process.h"

#include <memory>

namespace qv {

const ScriptAction& nodeInstallAction()
{
    static const ScriptAction a{
        installNodeScript(),
        "install-node-*.ps1",
        QStringLiteral("[操作] 正在准备 Node.js 镜像源安装脚本..."),
        QStringLiteral("[操作] 启动 Node.js 镜像源安装脚本..."),
        QStringLiteral("[提示] 安装脚本正在运行，请查看弹出的 PowerShell 窗口..."),
        false,
        Operation::NodeScript,
    };
    return a;
}

const ScriptAction& removalAction()
{
    static const ScriptAction a{
        uninstallQuorvaneScript(),
        "uninstall-qv-*.ps1",
        QStringLiteral("[操作] 正在准备 Quorvane 彻底卸载脚本..."),
        QStringLiteral("[操作] 启动 Quorvane 彻底卸载脚本..."),
        QStringLiteral("[提示] 卸载脚本正在运行，请查看弹出的 PowerShell 窗口..."),
        true,
        Operation::Removal,
    };
    return a;
}

void runScriptAction(UI& ui, const ScriptAction& action)
{
    if (ui.operationRefused()) return; // before the question: there is nothing to answer
    if (action.confirm &&
        !confirmDialog(ui.window, QStringLiteral("确认卸载"),
                       QStringLiteral("确定要彻底卸载 Quorvane 并清理便携版 Node.js 吗？\n这将删除所有相关数据和配置。")))
        return;
    const Operation op = action.operation;
    if (!ui.beginOperation(op)) return;

    ui.appendLog(action.preparing);
    const ScriptFile file = writeScriptFile(action.pattern, action.script);
    if (file.createErr) {
        ui.appendLog(QStringLiteral("[错误] 无法创建临时文件: ") + qs(file.createErr.text()));
        ui.endOperation(op);
        return;
    }
    if (file.writeErr) {
        ui.appendLog(QStringLiteral("[错误] 写入脚本失败: ") + qs(file.writeErr.text()));
        ui.endOperation(op);
        return;
    }

    ui.appendLog(action.starting);
    std::shared_ptr<Child> child =
        newChild("pwsh", {"-NoExit", "-ExecutionPolicy", "Bypass", "-Command", powershellCallCommand(file.path)},
                 Window::NewConsole);
    if (Error err = child->start()) {
        ui.appendLog(QStringLiteral("[错误] 无法启动脚本: ") + qs(err.text()));
        ui.endOperation(op);
        return;
    }
    ui.appendLog(action.running);

    // The window stays open at a prompt ("-NoExit"); its end is whenever the user closes it.
    UI* target = &ui;
    runInBackground(
        ui.window,
        [child] {
            (void)child->wait(); // how the script ended does not change what follows
            return true;
        },
        [target, op](bool) {
            target->endOperation(op);
            // What the script installed or removed shows on the stored Path only.
            followStoredPath();
            runInBackground(
                target->window, [] { return CheckEnvironment(); },
                [target](EnvStatus env) {
                    target->takeDetection(std::move(env));
                    target->appendLog(QStringLiteral("[提示] 脚本执行完毕，环境状态已刷新"));
                    target->rebuild(Page::Dashboard);
                    // The home page shows Quorvane's state too; a turn of its own keeps each short.
                    postToWindow(target->window, [target] { target->rebuild(Page::Home); });
                    target->lookUpLatest();
                });
        });
}

} // namespace qv
