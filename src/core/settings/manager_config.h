#pragma once
// The manager's own settings file, "quorvane-manager.json" in ".quorvane" under the profile folder.
#include "core/common/error.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct ModelItem {
    std::string ID;
    std::string Name;
};

struct ModelProvider {
    std::string Name;
    std::string BaseURL;
    std::string APIKey;
    std::string API;
    std::optional<std::vector<ModelItem>> Models; // absent is written as null, empty as []
};

struct ChannelSetting {
    std::string Name;
    bool Enabled = false;
};

struct SkillEntry {
    std::string Name;
    std::string Description;
    bool Installed = false;
};

struct SystemSettings {
    std::string NodeMirror;
    std::string NpmMirror;
    std::string ConfigDir;
};

struct AppConfig {
    std::optional<std::vector<ModelProvider>> Models;
    std::optional<std::vector<ChannelSetting>> Channels;
    std::optional<std::vector<SkillEntry>> Skills;
    SystemSettings Settings;
};

struct LoadResult {
    AppConfig cfg;
    Error err;
};

std::string getConfigDir();  // USERPROFILE joined with ".quorvane"
std::string getConfigPath(); // creates the folder on the way
AppConfig DefaultConfig();
LoadResult LoadConfig();
Error SaveConfig(const AppConfig& cfg);

// The file form of a record, and its strict decoding (false for invalid JSON or a wrong type).
std::string encodeConfig(const AppConfig& cfg);
bool decodeConfig(const std::string& bytes, AppConfig& out);

} // namespace qv
