#pragma once
// Pieces shared by the doctor's checks (one file each) and its runner.
#include "core/checks/doctor.h"

#include <chrono>
#include <string>
#include <string_view>

namespace qv::doctor_detail {

std::string trim(std::string_view s);
// The last non-blank line: PowerShell and npm may print notices before the answer.
std::string lastLine(const std::string& text);
std::string firstLine(const std::string& text);
std::string lower(std::string s);
// "30 秒", "2.5 秒"
std::string seconds(std::chrono::milliseconds limit);
std::string folderOf(const std::string& file);
// A stored value as new processes get it: REG_EXPAND_SZ references expanded.
std::string expanded(const StoredValue& v);
// A program a new terminal would run; this program's own PATH as a last resort. Empty: none.
std::string findProgram(const std::string& name, const SearchPaths& paths);
CheckResult record(CheckId id, const char* title);
// The dashboard's portable Node.js script, offered where Node.js or npm is missing or too old.
Fix portableNodeFix();

} // namespace qv::doctor_detail
