#pragma once
// The environment that NEW processes get: the Path values stored for the user and for the
// machine (the registry on Windows), which this program's own PATH does not follow after a change.
//
// Windows: "Path" in HKCU\Environment (read and written) and in
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment (read only).
// Elsewhere a stand-in with the same contract keeps both values in environment.json inside
// $QV_STORED_ENV_DIR (default $HOME/.config/quorvane-manager/stored-env), so the tests never
// touch the real system.
#include "core/common/error.h"

#include <string>

namespace qv {

enum class StoredScope { User, Machine };

struct StoredValue {
    bool exists = false;     // false with no error: the value is simply not set
    std::string raw;         // as stored, %VAR% references unexpanded
    bool expandType = false; // REG_EXPAND_SZ (references are expanded for new processes)
    Error err;               // the value could not be read
};

StoredValue readStoredPath(StoredScope scope);

// Any variable stored beside Path (HTTPS_PROXY, ...), the name compared case-insensitively as
// Windows does. The stand-in elsewhere keeps only Path: other names come from this program's
// environment for the user, which is what a new terminal there inherits, and none for the machine.
StoredValue readStoredVariable(StoredScope scope, const std::string& name);

// Writes the user's Path as REG_EXPAND_SZ or REG_SZ. No administrator rights are needed.
Error writeUserStoredPath(const std::string& value, bool expandType);

// Tells running programs (Explorer above all, which starts new terminals) that the stored
// environment changed: WM_SETTINGCHANGE with "Environment", a short timeout per window.
Error broadcastEnvironmentChange();

// %NAME% references replaced by this process's variables; unknown ones are left as they are
// (ExpandEnvironmentStringsW's rule).
std::string expandEnvReferences(const std::string& text);

// "Windows 10.0.22631" from RtlGetVersion (which, unlike GetVersionEx, is not capped by the
// manifest); elsewhere the kernel's name and release.
std::string osVersionText();

} // namespace qv
