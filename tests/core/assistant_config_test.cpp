#include "core/settings/assistant_config.h"
#include "core/system/fsutil.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace qv;
using qv::test::slurp;
using qv::test::spit;
using qv::test::TempProfile;

namespace {

class QuorvaneFile : public ::testing::Test {
protected:
    TempProfile profile;
    std::string dir() const { return profile.file(".quorvane"); }
    std::string path() const { return joinPath(dir(), "quorvane.json"); }
    void put(const std::string& bytes) const { spit(path(), bytes); }
    std::string contents() const { return slurp(path()); }
    bool exists() const { return std::filesystem::exists(toPath(path())); }
    // Meaning of the file, independent of member order.
    nlohmann::json parsed() const { return nlohmann::json::parse(contents()); }
};

ProviderConfig provider(std::string key, std::string url, std::vector<std::string> models,
                        std::string api = "openai-completions")
{
    return ProviderConfig{std::move(key), std::move(url), std::move(api), std::move(models)};
}

TEST_F(QuorvaneFile, LocationFollowsTheEnvironment)
{
    EXPECT_EQ(getQuorvaneConfigDir(), joinPath(profile.path(), ".quorvane"));
    EXPECT_EQ(getQuorvaneConfigPath(), path());

    setEnv("QUORVANE_CONFIG_DIR", profile.file("elsewhere/"));
    EXPECT_EQ(getQuorvaneConfigDir(), profile.file("elsewhere/")) << "used unchanged";

    setEnv("QUORVANE_CONFIG_DIR", "");
    EXPECT_EQ(getQuorvaneConfigDir(), joinPath(profile.path(), ".quorvane")) << "empty counts as unset";

    unsetEnv("QUORVANE_CONFIG_DIR");
    unsetEnv("USERPROFILE");
    unsetEnv("HOME");
    EXPECT_EQ(getQuorvaneConfigDir(), ".quorvane");
    EXPECT_EQ(getQuorvaneConfigPath(), joinPath(".quorvane", "quorvane.json"));
}

TEST_F(QuorvaneFile, PrimaryModelIntoMissingFolder)
{
    ASSERT_FALSE(std::filesystem::exists(toPath(dir())));
    ASSERT_FALSE(SetPrimaryModel("openai/gpt-4o"));
    EXPECT_EQ(contents(), R"({
  "agents": {
    "defaults": {
      "model": {
        "primary": "openai/gpt-4o"
      }
    }
  }
})");
    EXPECT_EQ(GetPrimaryModel(), "openai/gpt-4o");
    // Only the file itself: no leftovers of the atomic replacement.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(toPath(dir()))) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(QuorvaneFile, RemoveWithoutFileWritesEmptyObject)
{
    ASSERT_FALSE(RemoveProvider("anything"));
    EXPECT_EQ(contents(), "{}");
}

TEST_F(QuorvaneFile, ProviderEntryForms)
{
    struct Case {
        const char* name;
        std::optional<std::string> before;
        ProviderConfig config;
        std::string after;
    };
    const Case cases[] = {
        {"no file: mode merge first, then providers", std::nullopt,
         provider("sk-1", "https://h/v1", {"m1", "m2"}),
         R"({
  "models": {
    "mode": "merge",
    "providers": {
      "p": {
        "apiKey": "sk-1",
        "baseUrl": "https://h/v1",
        "api": "openai-completions",
        "models": [
          "m1",
          "m2"
        ]
      }
    }
  }
})"},
        {"existing models section without mode gets none", R"({"models": {}})",
         provider("", "u", {}),
         R"({
  "models": {
    "providers": {
      "p": {
        "baseUrl": "u",
        "api": "openai-completions"
      }
    }
  }
})"},
        {"null section counts as absent", R"({"models": null})", provider("", "", {}),
         R"({
  "models": {
    "mode": "merge",
    "providers": {
      "p": {
        "api": "openai-completions"
      }
    }
  }
})"},
        {"empty values remove the old members; existing mode kept", R"({"models": {"mode": "replace",
          "providers": {"p": {"apiKey": "old", "baseUrl": "old", "api": "x", "models": ["a"]}}}})",
         provider("", "", {}, ""), R"({
  "models": {
    "mode": "replace",
    "providers": {
      "p": {}
    }
  }
})"},
        {"top level null is an empty object", "null", provider("k", "", {}, ""),
         R"({
  "models": {
    "mode": "merge",
    "providers": {
      "p": {
        "apiKey": "k"
      }
    }
  }
})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(toPath(path()));
        if (c.before) put(*c.before);
        ASSERT_FALSE(SetProviderConfig("p", c.config));
        EXPECT_EQ(contents(), c.after);
    }
}

TEST_F(QuorvaneFile, ProvidersSortedByKeyBytesAndReadBack)
{
    for (const char* key : {"zai", "deepseek", "anthropic", "智谱", "Zed"})
        ASSERT_FALSE(SetProviderConfig(key, provider("", "", {"m"})));
    const std::string text = contents();
    const std::vector<std::string> order = {"\"Zed\"", "\"anthropic\"", "\"deepseek\"", "\"zai\"", "\"智谱\""};
    std::size_t last = 0;
    for (const auto& k : order) {
        const std::size_t at = text.find(k);
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_GT(at, last) << k;
        last = at;
    }
    EXPECT_NE(text.find("智谱"), std::string::npos) << "non-ASCII written as UTF-8";

    const auto providers = GetConfiguredProviders();
    ASSERT_EQ(providers.size(), 5u);
    EXPECT_EQ(providers.at("deepseek"), provider("", "", {"m"}));
}

TEST_F(QuorvaneFile, RemovalKeepsModeAndPrimary)
{
    ASSERT_FALSE(SetProviderConfig("openai", provider("k", "u", {"gpt-4o"})));
    ASSERT_FALSE(SetProviderConfig("deepseek", provider("k", "u", {"chat"})));
    ASSERT_FALSE(SetPrimaryModel("openai/gpt-4o"));

    ASSERT_FALSE(RemoveProvider("openai"));
    EXPECT_EQ(GetPrimaryModel(), "openai/gpt-4o") << "primary may name a removed provider";
    EXPECT_EQ(GetConfiguredProviders().count("openai"), 0u);

    ASSERT_FALSE(RemoveProvider("missing")) << "an absent key is no error";
    ASSERT_FALSE(RemoveProvider("deepseek"));
    EXPECT_EQ(contents(), R"({
  "models": {
    "mode": "merge"
  },
  "agents": {
    "defaults": {
      "model": {
        "primary": "openai/gpt-4o"
      }
    }
  }
})");
}

TEST_F(QuorvaneFile, EmptySectionsStayEmptyAbsentOnesStayAbsent)
{
    put(R"({"tools": {}, "agents": {}, "meta": {}, "providers": {}})");
    ASSERT_FALSE(RemoveProvider("x"));
    EXPECT_EQ(contents(), R"({
  "agents": {},
  "meta": {},
  "tools": {},
  "providers": {}
})");

    put(R"({"models": {"mode": "", "providers": {}}})");
    ASSERT_FALSE(RemoveProvider("x"));
    EXPECT_EQ(contents(), R"({
  "models": {
    "mode": "",
    "providers": {}
  }
})") << "explicit empty values the change does not set stay";

    const auto r = ReadQuorvaneConfig();
    ASSERT_FALSE(r.err);
    ASSERT_TRUE(r.cfg.Models.has_value());
    EXPECT_FALSE(r.cfg.Agents.has_value());
    EXPECT_FALSE(r.cfg.Meta.has_value());
}

TEST_F(QuorvaneFile, FolderAtFilePathIsAnError)
{
    std::filesystem::create_directories(toPath(path()));
    EXPECT_EQ(GetPrimaryModel(), "");
    EXPECT_TRUE(GetConfiguredProviders().empty());
    EXPECT_TRUE(ReadQuorvaneConfig().err);
    EXPECT_TRUE(SetProviderConfig("p", provider("k", "u", {})));
    EXPECT_TRUE(RemoveProvider("p"));
    EXPECT_TRUE(SetPrimaryModel("p/m"));
    EXPECT_TRUE(std::filesystem::is_directory(toPath(path())));
}

TEST_F(QuorvaneFile, InvalidFilesReadEmptyAndAreNeverChanged)
{
    const std::string files[] = {
        "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
        "not json",
        "",
        R"({"models": {}} trailing)",
        "[]",
        R"({"models": {"providers": {"a": {"models": [{"id": "x"}]}}}, "agents": {"defaults": {"model": {"primary": "a/x"}}}})",
        R"({"models": {"providers": {"a": {"apiKey": 5}}}})",
        R"({"tools": {"web": {"search": {"maxResult": 1.5}}}})",
        R"({"tools": {"web": {"search": {"maxResult": 9223372036854775808}}}})",
        R"({"plugins": {"entries": {"p": {"enabled": "yes"}}}})",
        R"({"plugins": {"entries": {"p": {"config": []}}}})",
        R"({"agents": {"defaults": {"model": "a/x"}}})",
        R"({"meta": []})",
    };
    for (const std::string& f : files) {
        SCOPED_TRACE(f.substr(0, 80));
        put(f);
        const auto r = ReadQuorvaneConfig();
        EXPECT_FALSE(r.err);
        EXPECT_FALSE(r.cfg.Models || r.cfg.Agents || r.cfg.Meta || r.cfg.Plugins || r.cfg.Tools);
        EXPECT_EQ(GetPrimaryModel(), "");
        EXPECT_TRUE(GetConfiguredProviders().empty());

        for (const Error& e : {SetProviderConfig("a", provider("k", "u", {"m"})), RemoveProvider("a"),
                               SetPrimaryModel("a/m")}) {
            ASSERT_TRUE(e);
            EXPECT_NE(e.text().find(path()), std::string::npos) << e.text();
            EXPECT_NE(e.text().find("未修改"), std::string::npos) << e.text();
        }
        EXPECT_EQ(contents(), f);
    }
}

TEST_F(QuorvaneFile, RefusalNeverQuotesTheFile)
{
    // The callers log the error; a key next to the fault must not end up in the log.
    put(R"({"models": {"providers": {"a": {"apiKey": "sk-secret-0123456789" x}}}})");
    const Error e = SetPrimaryModel("a/m");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text().find("sk-secret"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("line 1"), std::string::npos) << "where the fault is: " << e.text();
}

// A file with members nothing here models, explicit false/0/empty values and unsorted maps.
const char* richFile = R"({
  "wizard": {"step": 3, "done": false},
  "tools": {"web": {"search": {"enabled": false, "maxResult": 0, "provider": "brave", "extra": [1, 2]}}, "exec": {"allow": true}},
  "models": {
    "providers": {
      "zai": {"models": ["glm"], "timeoutMs": 5000, "apiKey": "old-key", "headers": {"X-B": "1", "X-A": "2"}},
      "anthropic": {"api": "anthropic-messages", "baseUrl": "https://a", "apiKey": "", "models": []}
    },
    "mode": "merge",
    "catalog": null
  },
  "meta": {"lastTouchedAt": "2026-01-02T03:04:05Z", "lastTouchedVersion": "1.2.3"},
  "agents": {"defaults": {"workspace": "~/w", "model": {"fallbacks": ["x/y"], "primary": "zai/glm"}}, "list": []},
  "plugins": {"entries": {"voice": {"config": {"z": {"b": 1, "a": [{"d": 0, "c": null}]}, "a": true}, "enabled": false}, "chat": {"enabled": true}}},
  "gateway": {"port": 18789, "bind": "loopback", "ratio": 0.25, "big": -9223372036854775808}
})";

TEST_F(QuorvaneFile, ProviderRewriteKeepsUnknownMembersInWrittenOrder)
{
    put(richFile);
    ASSERT_FALSE(SetProviderConfig("zai", provider("new-key", "https://z", {"glm-4", "glm-4-air"})));
    EXPECT_EQ(contents(), R"({
  "models": {
    "mode": "merge",
    "providers": {
      "anthropic": {
        "apiKey": "",
        "baseUrl": "https://a",
        "api": "anthropic-messages",
        "models": []
      },
      "zai": {
        "apiKey": "new-key",
        "baseUrl": "https://z",
        "api": "openai-completions",
        "models": [
          "glm-4",
          "glm-4-air"
        ],
        "timeoutMs": 5000,
        "headers": {
          "X-B": "1",
          "X-A": "2"
        }
      }
    },
    "catalog": null
  },
  "agents": {
    "defaults": {
      "model": {
        "primary": "zai/glm",
        "fallbacks": [
          "x/y"
        ]
      },
      "workspace": "~/w"
    },
    "list": []
  },
  "meta": {
    "lastTouchedAt": "2026-01-02T03:04:05Z",
    "lastTouchedVersion": "1.2.3"
  },
  "plugins": {
    "entries": {
      "chat": {
        "enabled": true
      },
      "voice": {
        "enabled": false,
        "config": {
          "a": true,
          "z": {
            "a": [
              {
                "c": null,
                "d": 0
              }
            ],
            "b": 1
          }
        }
      }
    }
  },
  "tools": {
    "web": {
      "search": {
        "enabled": false,
        "provider": "brave",
        "maxResult": 0,
        "extra": [
          1,
          2
        ]
      }
    },
    "exec": {
      "allow": true
    }
  },
  "wizard": {
    "step": 3,
    "done": false
  },
  "gateway": {
    "port": 18789,
    "bind": "loopback",
    "ratio": 0.25,
    "big": -9223372036854775808
  }
})");
}

TEST_F(QuorvaneFile, EveryChangeKeepsWhatItDoesNotSet)
{
    struct Change {
        const char* name;
        std::function<Error()> run;
        std::function<void(nlohmann::json&)> dropSet; // removes what the change sets, before and after
    };
    const Change changes[] = {
        {"set existing provider", [] { return SetProviderConfig("zai", provider("", "u", {})); },
         [](nlohmann::json& j) {
             for (const char* k : {"apiKey", "baseUrl", "api", "models"}) j["models"]["providers"]["zai"].erase(k);
         }},
        {"add provider", [] { return SetProviderConfig("new", provider("k", "u", {"m"})); },
         [](nlohmann::json& j) { j["models"]["providers"].erase("new"); }},
        {"remove provider", [] { return RemoveProvider("anthropic"); },
         [](nlohmann::json& j) { j["models"]["providers"].erase("anthropic"); }},
        {"remove absent provider", [] { return RemoveProvider("nobody"); }, [](nlohmann::json&) {}},
        {"set primary", [] { return SetPrimaryModel("anthropic/claude"); },
         [](nlohmann::json& j) { j["agents"]["defaults"]["model"].erase("primary"); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        put(richFile);
        nlohmann::json before = parsed();
        ASSERT_FALSE(c.run());
        nlohmann::json after = parsed();
        c.dropSet(before);
        c.dropSet(after);
        EXPECT_EQ(after, before);
    }
}

TEST_F(QuorvaneFile, DeepUnknownMembersWithinTheLimitSurvive)
{
    const std::string deep = std::string(500, '[') + "{\"b\": 1, \"a\": 2}" + std::string(500, ']');
    put("{\"x\": " + deep + "}");
    ASSERT_FALSE(SetPrimaryModel("a/b"));
    EXPECT_EQ(parsed()["x"], nlohmann::json::parse(deep));
    EXPECT_EQ(GetPrimaryModel(), "a/b");
}

TEST_F(QuorvaneFile, TypedRecordReadsWhatTheFileHolds)
{
    put(richFile);
    const auto r = ReadQuorvaneConfig();
    ASSERT_FALSE(r.err);
    ASSERT_TRUE(r.cfg.Models && r.cfg.Agents && r.cfg.Meta && r.cfg.Plugins && r.cfg.Tools);
    EXPECT_EQ(r.cfg.Models->Mode, "merge");
    EXPECT_EQ(r.cfg.Models->Providers.at("zai"), provider("old-key", "", {"glm"}, ""));
    EXPECT_EQ(r.cfg.Meta->LastTouchedAt, "2026-01-02T03:04:05Z");
    EXPECT_TRUE(r.cfg.Plugins->Entries.at("chat").Enabled);
    EXPECT_EQ(r.cfg.Plugins->Entries.at("voice").Config.at("a"), true);
    EXPECT_EQ(r.cfg.Tools->Web->Search->Provider, "brave");
    EXPECT_EQ(GetPrimaryModel(), "zai/glm");

    put(R"({"models": {"providers": {"a": null, "b": {"apiKey": null, "models": null}}}, "agents": {"defaults": null}})");
    const auto n = ReadQuorvaneConfig();
    ASSERT_TRUE(n.cfg.Models);
    EXPECT_EQ(n.cfg.Models->Providers.size(), 2u) << "null entries read as empty ones";
    EXPECT_EQ(n.cfg.Models->Providers.at("b"), ProviderConfig{});
    ASSERT_TRUE(n.cfg.Agents);
    EXPECT_FALSE(n.cfg.Agents->Defaults) << "null section is absent";
    EXPECT_EQ(GetPrimaryModel(), "");
}

TEST_F(QuorvaneFile, WholeRecordWriteLeavesOutEmptyValues)
{
    QuorvaneConfig cfg;
    cfg.Models = ModelsConfig{"", {{"b", provider("", "", {})}, {"a<&>", provider("密钥\u2028", "", {"m"}, "")}}};
    cfg.Agents = AgentsConfig{AgentDefaults{}};
    cfg.Meta = MetaConfig{};
    cfg.Plugins = PluginsConfig{{{"p", PluginEntry{true, {{"k", OrderedJson::parse(R"({"y": 1, "x": [false]})")}}}}}};
    cfg.Tools = ToolsConfig{WebToolsConfig{SearchConfig{false, "", "", -7}}};
    ASSERT_FALSE(WriteQuorvaneConfig(cfg));
    EXPECT_EQ(contents(), R"({
  "models": {
    "providers": {
      "a\u003c\u0026\u003e": {
        "apiKey": "密钥\u2028",
        "models": [
          "m"
        ]
      },
      "b": {
        "api": "openai-completions"
      }
    }
  },
  "agents": {
    "defaults": {}
  },
  "meta": {},
  "plugins": {
    "entries": {
      "p": {
        "enabled": true,
        "config": {
          "k": {
            "x": [
              false
            ],
            "y": 1
          }
        }
      }
    }
  },
  "tools": {
    "web": {
      "search": {
        "maxResult": -7
      }
    }
  }
})");
    const auto back = ReadQuorvaneConfig();
    ASSERT_TRUE(back.cfg.Models);
    EXPECT_EQ(back.cfg.Models->Providers.at("a<&>").APIKey, "密钥\u2028");
    EXPECT_EQ(back.cfg.Tools->Web->Search->MaxResult, -7);
}

} // namespace
