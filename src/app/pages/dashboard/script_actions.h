#pragma once
// The dashboard's two script actions: a maintenance script written to a temporary file and run by
// PowerShell 7 in its own window; the environment is detected again once the window is closed.
#include <QString>

#include <string_view>

namespace qv {

struct UI;
enum class Operation;

struct ScriptAction {
    std::string_view script;
    const char* pattern;
    QString preparing;
    QString starting;
    QString running;
    bool confirm;
    Operation operation;
};

const ScriptAction& nodeInstallAction();
const ScriptAction& removalAction();
// Asks first when the action says so, then writes, starts and waits for the script beside the
// event loop; every step is logged. It is the operation under way until its PowerShell has ended.
void runScriptAction(UI& ui, const ScriptAction& action);

} // namespace qv
