#pragma once
// Maintenance scripts written to fresh temporary files and the PowerShell command that runs one.
#include "core/common/error.h"

#include <string>
#include <string_view>

namespace qv {

// The system's folder for temporary files: GetTempPathW on Windows (TMP, TEMP, ...),
// elsewhere TMPDIR or /tmp.
std::string tempFolder();

struct ScriptFile {
    std::string path; // set as soon as the file exists
    Error createErr;  // no file was created
    Error writeErr;   // the file exists but holds only part of the bytes; it is left in place
};

// Creates a new file in `dir` named from `pattern` with its one "*" replaced by random decimal
// digits (appended when there is no "*"). The file is created exclusively: an existing name,
// file or link, is never opened, another name is tried instead. The bytes are written, the
// file is closed (also after a failed write) and left in place.
ScriptFile writeScriptFileIn(const std::string& dir, std::string_view pattern, std::string_view bytes);
inline ScriptFile writeScriptFile(std::string_view pattern, std::string_view bytes)
{
    return writeScriptFileIn(tempFolder(), pattern, bytes);
}

// "& '<path>'": PowerShell's call operator on the path as a single-quoted string, every single
// quote in it doubled.
std::string powershellCallCommand(const std::string& path);

} // namespace qv
