/*
 * Tests getting the assistant's model list, from decoding its JSON to running the command that
 * prints it, plus the helpers for model ids, provider presets and masked keys. The decoding tests
 * work on literals. The FetchModels tests put a FakeQuorvane on PATH: script() sets what the next
 * run prints and returns, and args() tells afterwards how it was called. The TempProfile has to be
 * declared before the fake, which keeps its files in the profile's folder and restores PATH when
 * it is destroyed.
 */
#include "core/settings/models.h"
#include "core/system/fsutil.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace qv;
using qv::test::slurp;
using qv::test::spit;
using qv::test::TempProfile;

namespace {

// A fake `quorvane` first on PATH: prints stdout.txt, prints stderr.txt on standard error,
// records its arguments in args.txt and exits with the given status.
class FakeQuorvane {
public:
    // The old PATH is saved by the initializer, before the body changes it. It stays behind the
    // fake's folder because the shell script needs cat from there. Until script() is called the
    // folder holds no program.
    explicit FakeQuorvane(const TempProfile& profile) : dir_(profile.file("bin")), savedPath_(getEnv("PATH"))
    {
        std::filesystem::create_directories(toPath(dir_));
        setEnv("PATH", dir_ + pathSeparator + savedPath_.value_or(""));
    }
    // An unset PATH is unset again rather than left as an empty string.
    ~FakeQuorvane()
    {
        if (savedPath_) setEnv("PATH", *savedPath_);
        else unsetEnv("PATH");
    }
    // May be called repeatedly; each call replaces the files for the next run. The output sits in
    // files of its own, so the shell doesn't interpret quotes or brackets in the JSON.
    void script(const std::string& out, const std::string& err, int status) const
    {
        spit(file("stdout.txt"), out);
        spit(file("stderr.txt"), err);
#ifdef _WIN32
        spit(file("quorvane.cmd"), "@echo off\r\necho %*> \"" + file("args.txt") + "\"\r\ntype \"" + file("stdout.txt") +
                                       "\"\r\ntype \"" + file("stderr.txt") + "\" 1>&2\r\nexit /b " +
                                       std::to_string(status) + "\r\n");
#else
        const std::string path = file("quorvane");
        // echo joins the arguments with single spaces, so args.txt shows their order but not where
        // one ends and the next begins.
        spit(path, "#!/bin/sh\necho \"$@\" > '" + file("args.txt") + "'\ncat '" + file("stdout.txt") + "'\ncat '" +
                       file("stderr.txt") + "' >&2\nexit " + std::to_string(status) + "\n");
        // The system runs the script only if its execute bit is set.
        std::filesystem::permissions(toPath(path), std::filesystem::perms::owner_all);
#endif
    }
    // Trims the line end and trailing blanks that echo leaves, which differ between the two
    // platforms, so one expected text serves both.
    std::string args() const
    {
        std::string a = slurp(file("args.txt"));
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r' || a.back() == ' ')) a.pop_back();
        return a;
    }
    // Only the fake's folder on PATH.
    void pathOnlyFake() const { setEnv("PATH", dir_); }

private:
    std::string file(const std::string& name) const { return joinPath(dir_, name); }
#ifdef _WIN32
    static constexpr const char* pathSeparator = ";";
#else
    static constexpr const char* pathSeparator = ":";
#endif
    std::string dir_;
    std::optional<std::string> savedPath_;
};

TEST(ModelList, Decoding)
{
    struct Case {
        const char* output;
        std::optional<std::size_t> count; // nothing: a decoding error
    };
    // The output has to be a single JSON array or null with nothing but white space around it.
    // Null entries count and unknown members are ignored, but one wrongly typed member rejects the
    // whole list.
    const Case cases[] = {
        {"[]", 0},
        {"null", 0},
        {"  \r\n[ ]\n\n", 0},
        {R"([{"key": "a"}, null, {"key": "b", "unknown": {"x": 1}}])", 3},
        {"", std::nullopt},
        {"[]\nUpdate available: 2.0", std::nullopt},
        {"warning: old config\n[]", std::nullopt},
        {R"({"models": []})", std::nullopt},
        {R"([{"key": "a", "input": ["text"]}])", std::nullopt},
        {R"([{"key": 7}])", std::nullopt},
        {R"([{"key": "a", "contextWindow": 1.5}])", std::nullopt},
        {R"([{"key": "a", "local": "yes"}])", std::nullopt},
        {R"([{"key": "a", "tags": ["x", 1]}])", std::nullopt},
        {R"(["a"])", std::nullopt},
    };
    // 100001 opening and 100001 closing brackets: balanced, but deep enough to exhaust the stack
    // of a parser that recurses without a limit. An error has to come back instead of a crash.
    const std::string deep = "[" + std::string(100000, '[') + std::string(100001, ']');
    EXPECT_TRUE(decodeModelList(deep).err);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const auto r = decodeModelList(c.output);
        if (c.count) {
            EXPECT_FALSE(r.err) << r.err.text();
            EXPECT_EQ(r.models.size(), *c.count);
        } else {
            EXPECT_TRUE(r.err);
            EXPECT_TRUE(r.models.empty());
        }
    }
}

// Null turns into an empty string in a name and in a tag, where it keeps its place in the list.
// The context window of -1 comes through as it is, so there is no range check.
TEST(ModelList, DecodesEveryMemberInOrder)
{
    const auto r = decodeModelList(R"([
      {"key": "openai/gpt-4o", "name": "GPT-4o", "input": "text+image", "contextWindow": 128000,
       "local": false, "available": true, "tags": ["default", null], "missing": true},
      {"key": "zai/glm", "name": null, "contextWindow": -1}
    ])");
    ASSERT_FALSE(r.err) << r.err.text();
    ASSERT_EQ(r.models.size(), 2u);
    const FetchedModel& m = r.models[0];
    EXPECT_EQ(m.Key, "openai/gpt-4o");
    EXPECT_EQ(m.Name, "GPT-4o");
    EXPECT_EQ(m.Input, "text+image");
    EXPECT_EQ(m.ContextWindow, 128000);
    EXPECT_FALSE(m.Local);
    EXPECT_TRUE(m.Available);
    EXPECT_EQ(m.Tags, (std::vector<std::string>{"default", ""}));
    EXPECT_TRUE(m.Missing);
    EXPECT_EQ(r.models[1].Key, "zai/glm");
    EXPECT_EQ(r.models[1].Name, "");
    EXPECT_EQ(r.models[1].ContextWindow, -1);
    // collectSelectedModels later takes this text apart again at " (".
    EXPECT_EQ(modelOptionText(m), "openai/gpt-4o (GPT-4o)");
}

TEST(FetchModels, RunsTheAssistantsListing)
{
    TempProfile profile;
    FakeQuorvane fake(profile);

    // The second line on standard error starts with a bracket; mixed into the listing it would
    // break the decoding.
    fake.script(R"([{"key": "gpt-4o", "name": "GPT-4o"}])", "npm warn something\n[not json]\n", 0);
    auto r = FetchModels();
    ASSERT_FALSE(r.err) << r.err.text();
    ASSERT_EQ(r.models.size(), 1u) << "standard error stays out of the listing";
    EXPECT_EQ(r.models[0].Name, "GPT-4o");
    EXPECT_EQ(fake.args(), "models list --all --json");

    fake.script("[]", "", 0);
    r = FetchModels();
    EXPECT_FALSE(r.err);
    EXPECT_TRUE(r.models.empty());

    // The listing is valid here, so the exit status alone decides.
    fake.script(R"([{"key": "gpt-4o", "name": "GPT-4o"}])", "", 1);
    r = FetchModels();
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.text(), "exit status 1");
    EXPECT_TRUE(r.models.empty()) << "a valid listing of a failed run is dropped";

    // The reverse case: the run succeeds, but its output doesn't decode.
    fake.script("[]\ntrailing", "", 0);
    EXPECT_TRUE(FetchModels().err);
}

TEST(FetchModels, NotInstalled)
{
    TempProfile profile;
    FakeQuorvane fake(profile);
    // With the rest of PATH gone, a copy installed on the machine can't be found by accident.
    fake.pathOnlyFake(); // the folder holds no quorvane yet
    const auto r = FetchModels();
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.text().find("executable file not found"), std::string::npos) << r.err.text();
}

TEST(ModelIds, ParseModels)
{
    using L = std::vector<std::string>;
    // Text is split at commas, pieces are trimmed and empty ones dropped. Trimming covers Unicode
    // spaces such as U+3000 and U+00A0. Order, repeats and spaces inside an id are kept: "a b ,
    // 模型" gives "a b" and "模型".
    const std::pair<std::string, L> cases[] = {
        {"gpt-4o,gpt-4o-mini", {"gpt-4o", "gpt-4o-mini"}},
        {"  gpt-4o , ,\tgpt-4o-mini ,", {"gpt-4o", "gpt-4o-mini"}},
        {"", {}},
        {" , ,, ", {}},
        {"a,a", {"a", "a"}},
        {"\u3000glm-4\u00a0,\u2003qwen\n", {"glm-4", "qwen"}},
        {"a b , 模型", {"a b", "模型"}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parseModels(text), want) << text;
}

TEST(ModelIds, CollectSelectedModels)
{
    using L = std::vector<std::string>;
    // The text is cut at the first " (", so "a (b) (c)" gives "a" and the key "odd (key)" comes
    // back as "odd". There is no cut at the very start, which would leave an empty id, nor at a
    // bracket without a space before it. Nothing is trimmed and repeats stay.
    const std::pair<L, L> cases[] = {
        {{"gpt-4o (GPT-4o)", "x"}, {"gpt-4o", "x"}},
        {{"a (b) (c)"}, {"a"}},
        {{" (starts) with it"}, {" (starts) with it"}},
        {{"x(y)"}, {"x(y)"}},
        {{"odd (key) (Odd)"}, {"odd"}},
        {{" a ", "a", "a (A)"}, {" a ", "a", "a"}},
        {{}, {}},
    };
    for (const auto& [selection, want] : cases) EXPECT_EQ(collectSelectedModels(selection), want);
}

TEST(Presets, TableAndLookups)
{
    const auto options = getProviderOptions();
    ASSERT_EQ(options.size(), 12u);
    EXPECT_EQ(options.front(), "OpenAI");
    EXPECT_EQ(options[5], "智谱 GLM (Z.AI)");
    EXPECT_EQ(options.back(), "自定义...");
    // The custom entry is the one preset without an address; the others must start with https.
    for (const KnownProvider& p : knownProviders) {
        if (p.Key == "custom") EXPECT_TRUE(p.BaseURL.empty());
        else EXPECT_EQ(p.BaseURL.substr(0, 8), "https://") << p.Key;
    }
    EXPECT_TRUE(knownProviders[8].BaseURL.ends_with("/compatible-mode/v1"));

    EXPECT_EQ(findProviderByLabel("Anthropic (Claude)").Key, "anthropic");
    EXPECT_EQ(findProviderByLabel("自定义...").Key, "custom");
    // This lookup goes by label, so a key finds nothing and yields a record with empty fields.
    const KnownProvider none = findProviderByLabel("anthropic");
    EXPECT_TRUE(none.Key.empty() && none.Label.empty() && none.BaseURL.empty());

    EXPECT_EQ(findProviderLabel("deepseek"), "DeepSeek");
    EXPECT_EQ(findProviderLabel("custom"), "自定义...");
    // An unknown key is returned unchanged, so a provider outside the table still has a name to
    // show. "DeepSeek" below takes the same path: it matches no key and only looks like a hit.
    EXPECT_EQ(findProviderLabel("myllm"), "myllm");
    EXPECT_EQ(findProviderLabel("DeepSeek"), "DeepSeek") << "compared whole, by bytes";
}

TEST(Presets, MaskKey)
{
    // Up to 8 characters nothing is shown, since the first four and last four would give away the
    // whole key. From 9 on both ends appear: "123456789" becomes "1234...6789" and hides just the
    // 5.
    const std::pair<std::string, std::string> cases[] = {
        {"", "***"},
        {"a", "***"},
        {"12345678", "***"},
        {"123456789", "1234...6789"},
        {"sk-abcdefghijklmnop", "sk-a...mnop"},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(maskKey(key), want) << key;
}

} // namespace
