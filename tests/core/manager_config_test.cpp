/*
 * Tests how the manager's settings are loaded, decoded and saved, along with the JSON writer and
 * the file replacement that saving relies on. Tests that touch the disk first make a TempProfile,
 * plant a file with spit or let LoadConfig create one, and then compare the bytes that slurp
 * returns, so key order and layout count as much as values. LoadConfig is more than a read: with
 * no file present it creates the folder and writes the defaults, which several tests use as their
 * starting point.
 */
#include "core/settings/assistant_config.h"
#include "core/settings/jsonwrite.h"
#include "core/settings/manager_config.h"
#ifdef _WIN32
#include "core/system/winstr.h"
#endif
#include "testenv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace qv;
using qv::test::slurp;
using qv::test::spit;
using qv::test::TempProfile;

namespace {

// The full text of a default file, where just config_dir varies. Comparing whole texts pins the
// key order, the two-space indent and the absence of a final line break.
std::string expectedDefaults(const std::string& configDir)
{
    std::string escaped;
    for (char c : configDir) {
        // JSON needs backslashes doubled: C:\Users becomes C:\\Users. Other characters are copied
        // as they are, so the folder's path must hold none that the writer escapes, such as & or a
        // double quote.
        if (c == '\\') escaped += "\\\\";
        else escaped += c;
    }
    return std::string(R"({
  "models": [
    {
      "name": "Mistral AI",
      "base_url": "https://api.mistral.ai/v1",
      "api_key": "",
      "api": "openai-completions",
      "models": [
        {
          "id": "mistral-large-latest",
          "name": "Mistral Large"
        },
        {
          "id": "mistral-medium-latest",
          "name": "Mistral Medium"
        },
        {
          "id": "mistral-small-latest",
          "name": "Mistral Small"
        }
      ]
    }
  ],
  "channels": [
    {
      "name": "Discord",
      "enabled": false
    },
    {
      "name": "WhatsApp",
      "enabled": false
    },
    {
      "name": "Slack",
      "enabled": false
    },
    {
      "name": "Google Chat",
      "enabled": false
    },
    {
      "name": "Signal",
      "enabled": false
    },
    {
      "name": "IRC",
      "enabled": false
    },
    {
      "name": "WebChat",
      "enabled": true
    },
    {
      "name": "飞书",
      "enabled": false
    },
    {
      "name": "QQ Bot",
      "enabled": false
    }
  ],
  "skills": [
    {
      "name": "Brave Search",
      "description": "使用 Brave Search API 进行网络搜索",
      "installed": true
    },
    {
      "name": "Perplexity Sonar",
      "description": "Perplexity AI 搜索集成",
      "installed": false
    },
    {
      "name": "Web Tools",
      "description": "网页抓取与内容提取工具",
      "installed": true
    },
    {
      "name": "PDF Tool",
      "description": "PDF 文件读取与处理",
      "installed": true
    },
    {
      "name": "Firecrawl",
      "description": "高级网页爬取与数据提取",
      "installed": false
    },
    {
      "name": "Discord",
      "description": "Discord 频道集成",
      "installed": false
    },
    {
      "name": "Slack",
      "description": "Slack 频道集成",
      "installed": false
    },
    {
      "name": "Gemini",
      "description": "Google Gemini 模型集成",
      "installed": false
    }
  ],
  "settings": {
    "node_mirror": "https://nodejs.org/dist/",
    "npm_mirror": "https://registry.npmjs.org/",
    "config_dir": ")") + escaped + "\"\n  }\n}";
}

} // namespace

TEST(ManagerConfig, FirstStartCreatesFolderAndWritesDefaultsByteForByte)
{
    TempProfile home;
    const std::string dir = home.file(".quorvane");
    // Proves that the folder seen afterwards was made by LoadConfig.
    ASSERT_FALSE(std::filesystem::exists(toPath(dir)));

    LoadResult r = LoadConfig();
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.cfg.Settings.ConfigDir, dir);
    EXPECT_EQ(slurp(joinPath(dir, "quorvane-manager.json")), expectedDefaults(dir));
}

// A syntax error, a wrong type deep inside and a wrong top-level type count the same: the whole
// file is set aside, no error is returned and the defaults are used in memory.
TEST(ManagerConfig, InvalidFilesGiveDefaultsAndStayUntouched)
{
    const char* cases[] = {
        "not json",
        R"({"channels": [{"name": "x", "enabled": "yes"}]})",
        R"({"skills": {"name": "x"}})",
        R"({"settings": {"config_dir": 5}})",
        R"([1, 2])",
        R"({"channels": [1]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        TempProfile home;
        const std::string path = home.file(".quorvane/quorvane-manager.json");
        spit(path, text);
        LoadResult r = LoadConfig();
        ASSERT_FALSE(r.err);
        ASSERT_TRUE(r.cfg.Channels.has_value());
        // Nine is the number of default channels. The second case holds one channel of its own, so
        // a half-accepted file would show here.
        EXPECT_EQ(r.cfg.Channels->size(), 9u);
        EXPECT_EQ(slurp(path), text);
    }
}

TEST(ManagerConfig, UnreadableFileIsAnErrorAndNothingIsWritten)
{
    TempProfile home;
    const std::string path = home.file(".quorvane/quorvane-manager.json");
    // Reading a folder fails for a reason other than absence, and does so even for a user whom
    // permission bits wouldn't stop. Treating this like a missing file would lead to writing
    // defaults.
    std::filesystem::create_directories(toPath(path)); // a folder where the file belongs
    LoadResult r = LoadConfig();
    EXPECT_TRUE(r.err);
    EXPECT_TRUE(std::filesystem::is_directory(toPath(path)));
}

// An absent list and an empty one stay distinct: no value is saved as null, an empty list as [].
// Absent settings load as empty strings, not as defaults, and the unknown "extra" member is gone
// after the save.
TEST(ManagerConfig, EmptyChannelListRoundTripsWithNullForAbsentLists)
{
    TempProfile home;
    const std::string path = home.file(".quorvane/quorvane-manager.json");
    spit(path, R"({"channels": [], "extra": {"kept": false}})");
    LoadResult r = LoadConfig();
    ASSERT_FALSE(r.err);
    ASSERT_TRUE(r.cfg.Channels.has_value());
    EXPECT_TRUE(r.cfg.Channels->empty());
    EXPECT_FALSE(r.cfg.Models.has_value());
    // SaveConfig returns an Error, which is false on success.
    ASSERT_FALSE(SaveConfig(r.cfg));
    EXPECT_EQ(slurp(path), "{\n  \"models\": null,\n  \"channels\": [],\n  \"skills\": null,\n  \"settings\": {\n"
                           "    \"node_mirror\": \"\",\n    \"npm_mirror\": \"\",\n    \"config_dir\": \"\"\n  }\n}");
}

// A null string reads as "", a null flag as false, and a null entry in the list still counts, as
// an empty channel; hence the size of 2.
TEST(ManagerConfig, NullValuesLeaveFieldsEmpty)
{
    AppConfig c;
    ASSERT_TRUE(decodeConfig(R"({"channels": [{"name": null, "enabled": null}, null], "settings": null})", c));
    ASSERT_TRUE(c.Channels.has_value());
    ASSERT_EQ(c.Channels->size(), 2u);
    EXPECT_EQ((*c.Channels)[0].Name, "");
    EXPECT_FALSE((*c.Channels)[0].Enabled);
    EXPECT_EQ(c.Settings.ConfigDir, "");
}

// With neither variable set the folder has no base, so it is taken relative to the current
// directory.
TEST(ManagerConfig, NoProfileVariableGivesRelativeFolder)
{
    TempProfile home;
    unsetEnv("USERPROFILE");
    unsetEnv("HOME");
    EXPECT_EQ(getConfigDir(), ".quorvane");
    EXPECT_EQ(DefaultConfig().Settings.ConfigDir, ".quorvane");
}

TEST(ManagerConfig, SaveReplacesTheFileWithoutLeavingTemporaries)
{
    TempProfile home;
    // The first load writes the default file, so the save below has something to replace.
    LoadResult r = LoadConfig();
    (*r.cfg.Channels)[0].Enabled = true;
    ASSERT_FALSE(SaveConfig(r.cfg));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(toPath(home.file(".quorvane")))) {
        (void)e;
        ++files;
    }
    // A leftover temporary would make this 2.
    EXPECT_EQ(files, 1);
    AppConfig back;
    // Read back from the disk, since r.cfg would hold the change even if nothing had been written.
    ASSERT_TRUE(decodeConfig(slurp(home.file(".quorvane/quorvane-manager.json")), back));
    EXPECT_TRUE((*back.Channels)[0].Enabled);
}

TEST(JsonWriter, EscapesAndLayout)
{
    OrderedJson doc = OrderedJson::object();
    doc["b"] = "<a&b>\u2028\u2029\"\\\n\t\x01 飞书";
    // Empty arrays and objects stay on one line, while filled ones put each item on its own.
    doc["a"] = OrderedJson::array();
    doc["o"] = OrderedJson::object();
    doc["n"] = nullptr;
    doc["list"] = {1, true};
    EXPECT_EQ(writeJson(doc), "{\n  \"b\": \"\\u003ca\\u0026b\\u003e\\u2028\\u2029\\\"\\\\\\n\\t\\u0001 飞书\",\n"
                              "  \"a\": [],\n  \"o\": {},\n  \"n\": null,\n  \"list\": [\n    1,\n    true\n  ]\n}");
}

TEST(AtomicWrite, FailedFlushIsAWriteErrorAndLeavesTheOldFile)
{
#ifdef _WIN32
    const int diskFull = 112; // ERROR_DISK_FULL
    const std::string diskFullText = winErrorText(diskFull);
#else
    const int diskFull = ENOSPC;
    const std::string diskFullText = systemErrorText(diskFull);
#endif
    // Each row pairs a save function with the file it replaces, so both settings files go through
    // the same checks.
    struct Case {
        const char* name;
        const char* file;
        const char* before; // nullptr: the default file written at first start
        std::function<std::string()> path;
        std::function<Error()> save;
    };
    const Case cases[] = {
        {"manager settings", ".quorvane/quorvane-manager.json", nullptr, getConfigPath,
         [] {
             // The file exists by now, so this load just reads it and the armed failure is left
             // for SaveConfig.
             LoadResult r = LoadConfig();
             (*r.cfg.Channels)[0].Enabled = true;
             return SaveConfig(r.cfg);
         }},
        {"assistant settings", ".quorvane/quorvane.json", "{\"meta\": {\"kept\": true}}\n", getQuorvaneConfigPath,
         [] { return SetPrimaryModel("mistral/mistral-large-latest"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempProfile home;
        if (c.before) spit(home.file(c.file), c.before);
        else LoadConfig();
        const std::string old = slurp(home.file(c.file));
        ASSERT_FALSE(old.empty());
        // The failure is armed for one save and switched off right after it, before an ASSERT can
        // leave the test and carry the setting into later ones.
        detail::setFlushFailureForTest(diskFull);
        const Error e = c.save();
        detail::setFlushFailureForTest(0);
        ASSERT_TRUE(e);
        // The text names the temporary file, which shows that the save stopped before the real
        // file was replaced. What follows ".tmp-" is left open, so this is a prefix test.
        EXPECT_EQ(e.text().rfind("write " + c.path() + ".tmp-", 0), 0u) << e.text();
        EXPECT_NE(e.text().find(diskFullText), std::string::npos) << e.text();
        EXPECT_EQ(slurp(home.file(c.file)), old);
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(toPath(home.file(".quorvane")))) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1) << "the temporary file is removed";
        // The same save goes through once the disk behaves again.
        EXPECT_FALSE(c.save());
        // Both saves alter the content, one a channel's flag and the other the primary model, so
        // different bytes prove that the second try reached the file.
        EXPECT_NE(slurp(home.file(c.file)), old);
    }
}
