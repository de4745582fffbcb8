#pragma once
// The assistant's model listing, and the preset provider table shared by the models page and its
// dialogs.
#include "core/common/error.h"
#include "core/common/urls.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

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
