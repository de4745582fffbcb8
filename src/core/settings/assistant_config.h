#pragma once
// The assistant's own configuration file "quorvane.json": the part of it this program edits
// (model providers and the primary model).
#include "core/common/error.h"
#include "core/settings/jsonwrite.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct ProviderConfig {
    std::string APIKey;
    std::string BaseURL;
    std::string API;
    std::vector<std::string> Models;
    bool operator==(const ProviderConfig&) const = default;
};

struct ModelsConfig {
    std::string Mode;
    std::map<std::string, ProviderConfig> Providers;
};

struct ModelRef {
    std::string Primary;
};

struct AgentDefaults {
    std::optional<ModelRef> Model;
};

struct AgentsConfig {
    std::optional<AgentDefaults> Defaults;
};

struct MetaConfig {
    std::string LastTouchedAt;
};

struct PluginEntry {
    bool Enabled = false;
    std::map<std::string, OrderedJson> Config;
};

struct PluginsConfig {
    std::map<std::string, PluginEntry> Entries;
};

struct SearchConfig {
    bool Enabled = false;
    std::string Provider;
    std::string APIKey;
    std::int64_t MaxResult = 0;
};

struct WebToolsConfig {
    std::optional<SearchConfig> Search;
};

struct ToolsConfig {
    std::optional<WebToolsConfig> Web;
};

// A section the file lacks is absent here, not empty.
struct QuorvaneConfig {
    std::optional<ModelsConfig> Models;
    std::optional<AgentsConfig> Agents;
    std::optional<MetaConfig> Meta;
    std::optional<PluginsConfig> Plugins;
    std::optional<ToolsConfig> Tools;
};

struct QuorvaneConfigResult {
    QuorvaneConfig cfg;
    Error err;
};

// QUORVANE_CONFIG_DIR when set and not empty, else the profile folder joined with ".quorvane".
std::string getQuorvaneConfigDir();
std::string getQuorvaneConfigPath();

// A missing file, invalid JSON or a wrong type read as an empty record; other read errors are
// returned.
QuorvaneConfigResult ReadQuorvaneConfig();
// Writes the record alone (members it does not model are not kept).
Error WriteQuorvaneConfig(const QuorvaneConfig& cfg);

// The three changes edit the file's own document, so everything they do not set survives.
// A file that cannot be read, is not JSON or holds a wrong type is left untouched and reported.
Error SetProviderConfig(const std::string& provider, const ProviderConfig& config);
Error RemoveProvider(const std::string& provider);
Error SetPrimaryModel(const std::string& modelKey);

std::string GetPrimaryModel();                                  // empty on any failure
std::map<std::string, ProviderConfig> GetConfiguredProviders(); // empty on any failure

// Nesting deeper than any real file has is refused before it can exhaust the stack of the
// recursive steps (sorting, writing); this file's reader and the model listing's check it.
inline constexpr int maxJsonDepth = 512;
bool jsonNestingExceeds(std::string_view text, int limit = maxJsonDepth);

// The record in the file's form, and the strict decoding the readers use (for tests and fuzzing).
std::string encodeQuorvaneConfig(const QuorvaneConfig& cfg);
bool decodeQuorvaneConfig(const std::string& bytes, QuorvaneConfig& out, std::string* why = nullptr);

} // namespace qv
