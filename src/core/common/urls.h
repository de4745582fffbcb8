#pragma once
// Every public web address the program uses, in one place.
#include <string_view>

namespace qv::urls {

// Project pages opened from the dashboard.
inline constexpr std::string_view website = "https://quorvane.ai/";
inline constexpr std::string_view repository = "https://github.com/quorvane/quorvane";
inline constexpr std::string_view tutorial =
    "https://docs.quorvane.ai/tutorials/quorvane-model-quickstart.html?from=app";
inline constexpr std::string_view pwshReleases = "https://github.com/PowerShell/PowerShell/releases";
inline constexpr std::string_view nodeDownload = "https://nodejs.org/en/download";

// The GUI toolkit's project page (settings page, About card).
inline constexpr std::string_view toolkitProject = "https://www.qt.io/";

// npm registries offered on the settings page, in display order.
inline constexpr std::string_view npmOfficial = "https://registry.npmjs.org/";
inline constexpr std::string_view npmTaobao = "https://registry.npmmirror.com/";
inline constexpr std::string_view npmTencent = "https://mirrors.cloud.tencent.com/npm/";
inline constexpr std::string_view npmHuawei = "https://repo.huaweicloud.com/repository/npm/";

// Defaults of the manager's own settings file.
inline constexpr std::string_view nodeDist = "https://nodejs.org/dist/";

// Model provider API endpoints.
inline constexpr std::string_view openai = "https://api.openai.com/v1";
inline constexpr std::string_view anthropic = "https://api.anthropic.com";
inline constexpr std::string_view gemini = "https://generativelanguage.googleapis.com/v1beta";
inline constexpr std::string_view openrouter = "https://openrouter.ai/api/v1";
inline constexpr std::string_view xai = "https://api.x.ai/v1";
inline constexpr std::string_view zai = "https://api.z.ai/api/paas/v4";
inline constexpr std::string_view mistral = "https://api.mistral.ai/v1";
inline constexpr std::string_view minimax = "https://api.minimax.io/v1";
inline constexpr std::string_view qwen = "https://dashscope.aliyuncs.com/compatible-mode/v1";
inline constexpr std::string_view cerebras = "https://api.cerebras.ai/v1";
inline constexpr std::string_view deepseek = "https://api.deepseek.com/v1";

} // namespace qv::urls
