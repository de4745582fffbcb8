#pragma once
// The assistant's own configuration file "quorvane.json": the part of it this program edits
// (model providers and the primary model), the assistant's model listing, and the preset
// provider table shared by the models page and its dialogs.
#include "core/common/error.h"
#include "core/common/urls.h"
#include "core/settings/jsonwrite.h"

#include <array>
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
// recursive steps (sorting, writing); both JSON readers here check it.
inline constexpr int maxJsonDepth = 512;
bool jsonNestingExceeds(std::string_view text, int limit = maxJsonDepth);

// The record in the file's form, and the strict decoding the readers use (for tests and fuzzing).
std::string encodeQuorvaneConfig(const QuorvaneConfig& cfg);
bool decodeQuorvaneConfig(const std::string& bytes, QuorvaneConfig& out, std::string* why = nullptr);

// ------------------------------------------------------------------ model listing

struct FetchedModel {
    std::string Key;
    std::string Name;
    std::string Input;
    std::int64_t ContextWindow = 0;
    bool Local = false;
    bool Available = false;
    std::vector<std::string> Tags;
    bool Missing = false;
};

struct FetchModelsResult {
    std::vector<FetchedModel> models;
    Error err;
};

// Runs `quorvane models list --all --json` hidden and decodes its standard output.
FetchModelsResult FetchModels();
// The decoding step alone: a JSON list of model objects, null for none.
FetchModelsResult decodeModelList(const std::string& bytes);

// Model ids of a comma-separated text: pieces trimmed of Unicode white space, empties dropped.
std::vector<std::string> parseModels(const std::string& text);
// Model ids of ticked option texts: each text up to its first " (" when that is not at the start.
std::vector<std::string> collectSelectedModels(const std::vector<std::string>& selection);
// How a fetched model is offered for ticking: "key (name)".
std::string modelOptionText(const FetchedModel& m);

// ------------------------------------------------------------------ preset providers

struct KnownProvider {
    std::string_view Key;
    std::string_view Label;
    std::string_view BaseURL;
};

inline constexpr std::array<KnownProvider, 12> knownProviders{{
    {"openai", "OpenAI", urls::openai},
    {"anthropic", "Anthropic (Claude)", urls::anthropic},
    {"gemini", "Google Gemini", urls::gemini},
    {"openrouter", "OpenRouter", urls::openrouter},
    {"xai", "xAI (Grok)", urls::xai},
    {"zai", "智谱 GLM (Z.AI)", urls::zai},
    {"mistral", "Mistral AI", urls::mistral},
    {"minimax", "MiniMax", urls::minimax},
    {"qwen", "通义千问 (Qwen)", urls::qwen},
    {"cerebras", "Cerebras", urls::cerebras},
    {"deepseek", "DeepSeek", urls::deepseek},
    {"custom", "自定义...", ""},
}};

std::vector<std::string> getProviderOptions();
// The row with that label, or a row of empty texts.
KnownProvider findProviderByLabel(std::string_view label);
// The label of the row with that key, or the key itself.
std::string findProviderLabel(std::string_view key);
// Keys longer than 8 bytes show their first and last 4 bytes; shorter ones only "***".
std::string maskKey(std::string_view key);

} // namespace qv
