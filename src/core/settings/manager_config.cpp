/*
 * Loads and saves the manager's settings record and supplies its defaults. decodeConfig parses the
 * bytes and fills a fresh record through small typed readers, which throw Invalid to abandon the
 * whole file at the first wrong type. encodeConfig goes the other way, building an ordered
 * document that writeJson lays out. LoadConfig and SaveConfig join these two to the disk, and both
 * take the path from getConfigPath, so even a load creates the folder.
 */
#include "core/settings/manager_config.h"

#include "core/common/urls.h"
#include "core/settings/jsonwrite.h"
#include "core/system/fsutil.h"

#include <nlohmann/json.hpp>

namespace qv {
namespace {

using Json = nlohmann::json;

// Decoding follows the file's owner: unknown keys skipped, null leaves a field empty,
// any other type mismatch makes the whole file invalid.
struct Invalid {};

// A missing or null member leaves out as it was, so the result is whatever the caller put there
// before; decodeConfig starts from empty texts.
void readText(const Json& obj, const char* key, std::string& out)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return;
    if (!it->is_string()) throw Invalid{};
    out = it->get<std::string>();
}

// Only JSON true and false are accepted: 1 or "true" makes the file invalid.
void readBool(const Json& obj, const char* key, bool& out)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return;
    if (!it->is_boolean()) throw Invalid{};
    out = it->get<bool>();
}

// Separates null from a wrong type: null gives nullptr, and callers then skip the fields, while a
// number, text or list throws.
const Json* object(const Json& v)
{
    if (v.is_null()) return nullptr;
    if (!v.is_object()) throw Invalid{};
    return &v;
}

// Keeps the difference between no list and an empty one: missing or null leaves out without a
// value, [] gives it an empty vector. Items gather in a local vector, so a throw halfway leaves
// out unchanged.
template <class T, class F>
void readList(const Json& obj, const char* key, std::optional<std::vector<T>>& out, F decodeItem)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return;
    if (!it->is_array()) throw Invalid{};
    std::vector<T> items;
    for (const auto& e : *it) {
        T item{};
        // A null element still adds an item with empty fields, so [null, {"name":"x"}] yields two
        // items and positions are kept.
        if (const Json* o = object(e)) decodeItem(*o, item);
        items.push_back(std::move(item));
    }
    out = std::move(items);
}

// The reverse of readList: a list without a value is written as null, an empty one as [].
template <class T, class F>
OrderedJson writeList(const std::optional<std::vector<T>>& list, F encodeItem)
{
    if (!list) return nullptr;
    OrderedJson arr = OrderedJson::array();
    for (const auto& item : *list) arr.push_back(encodeItem(item));
    return arr;
}

} // namespace

std::string getConfigDir() { return joinPath(userProfileDir(), ".quorvane"); }

std::string getConfigPath()
{
    const std::string dir = getConfigDir();
    (void)makeDirs(dir); // a failure shows up as the write's error
    return joinPath(dir, "quorvane-manager.json");
}

AppConfig DefaultConfig()
{
    AppConfig c;
    // The values are matched to the struct members by position: name, base URL, API key (empty
    // here), API, models. Most are plain text, so reordering the members in the header would still
    // compile and put values in the wrong fields.
    c.Models = std::vector<ModelProvider>{{
        "Mistral AI",
        std::string(urls::mistral),
        "",
        "openai-completions",
        std::vector<ModelItem>{{"mistral-large-latest", "Mistral Large"},
                               {"mistral-medium-latest", "Mistral Medium"},
                               {"mistral-small-latest", "Mistral Small"}},
    }};
    c.Channels = std::vector<ChannelSetting>{
        {"Discord", false}, {"WhatsApp", false}, {"Slack", false},  {"Google Chat", false}, {"Signal", false},
        {"IRC", false},     {"WebChat", true},   {"飞书", false}, {"QQ Bot", false},
    };
    c.Skills = std::vector<SkillEntry>{
        {"Brave Search", "使用 Brave Search API 进行网络搜索", true},
        {"Perplexity Sonar", "Perplexity AI 搜索集成", false},
        {"Web Tools", "网页抓取与内容提取工具", true},
        {"PDF Tool", "PDF 文件读取与处理", true},
        {"Firecrawl", "高级网页爬取与数据提取", false},
        {"Discord", "Discord 频道集成", false},
        {"Slack", "Slack 频道集成", false},
        {"Gemini", "Google Gemini 模型集成", false},
    };
    c.Settings.NodeMirror = std::string(urls::nodeDist);
    c.Settings.NpmMirror = std::string(urls::npmOfficial);
    // Stored for the record only as far as this code goes: getConfigPath works out the folder
    // itself and does not read this value back.
    c.Settings.ConfigDir = getConfigDir();
    return c;
}

// The ordered document keeps insertion order, so the order of these assignments is the order in
// the file. Each key must be spelled as in decodeConfig; a key renamed on one side only would read
// back as an empty field, with no error. Since the document is built from the record alone,
// members the record does not model are gone after a load and save.
std::string encodeConfig(const AppConfig& cfg)
{
    OrderedJson root = OrderedJson::object();
    root["models"] = writeList(cfg.Models, [](const ModelProvider& p) {
        OrderedJson o = OrderedJson::object();
        o["name"] = p.Name;
        o["base_url"] = p.BaseURL;
        o["api_key"] = p.APIKey;
        o["api"] = p.API;
        o["models"] = writeList(p.Models, [](const ModelItem& m) {
            OrderedJson mo = OrderedJson::object();
            mo["id"] = m.ID;
            mo["name"] = m.Name;
            return mo;
        });
        return o;
    });
    root["channels"] = writeList(cfg.Channels, [](const ChannelSetting& ch) {
        OrderedJson o = OrderedJson::object();
        o["name"] = ch.Name;
        o["enabled"] = ch.Enabled;
        return o;
    });
    root["skills"] = writeList(cfg.Skills, [](const SkillEntry& s) {
        OrderedJson o = OrderedJson::object();
        o["name"] = s.Name;
        o["description"] = s.Description;
        o["installed"] = s.Installed;
        return o;
    });
    OrderedJson settings = OrderedJson::object();
    settings["node_mirror"] = cfg.Settings.NodeMirror;
    settings["npm_mirror"] = cfg.Settings.NpmMirror;
    settings["config_dir"] = cfg.Settings.ConfigDir;
    root["settings"] = std::move(settings);
    return writeJson(root);
}

bool decodeConfig(const std::string& bytes, AppConfig& out)
{
    // The last argument turns parser exceptions off; bad input comes back as a discarded value
    // instead.
    const Json doc = Json::parse(bytes, nullptr, false);
    if (doc.is_discarded()) return false;
    // Decoded into a local record and moved to out at the very end, so a false result leaves the
    // caller's record untouched.
    AppConfig c;
    try {
        if (const Json* root = object(doc)) {
            // A wrong type at any depth, say a number as the id of a nested model, throws out
            // through both list readers to the catch below and rejects the file.
            readList(*root, "models", c.Models, [](const Json& o, ModelProvider& p) {
                readText(o, "name", p.Name);
                readText(o, "base_url", p.BaseURL);
                readText(o, "api_key", p.APIKey);
                readText(o, "api", p.API);
                readList(o, "models", p.Models, [](const Json& mo, ModelItem& m) {
                    readText(mo, "id", m.ID);
                    readText(mo, "name", m.Name);
                });
            });
            readList(*root, "channels", c.Channels, [](const Json& o, ChannelSetting& ch) {
                readText(o, "name", ch.Name);
                readBool(o, "enabled", ch.Enabled);
            });
            readList(*root, "skills", c.Skills, [](const Json& o, SkillEntry& s) {
                readText(o, "name", s.Name);
                readText(o, "description", s.Description);
                readBool(o, "installed", s.Installed);
            });
            // Missing or null settings leave the three texts empty; the values of DefaultConfig
            // are not filled in.
            if (auto it = root->find("settings"); it != root->end()) {
                if (const Json* s = object(*it)) {
                    readText(*s, "node_mirror", c.Settings.NodeMirror);
                    readText(*s, "npm_mirror", c.Settings.NpmMirror);
                    readText(*s, "config_dir", c.Settings.ConfigDir);
                }
            }
        }
    } catch (const Invalid&) {
        return false;
    }
    out = std::move(c);
    return true;
}

// A missing file gives the defaults and tries to save them, undecodable content gives the defaults
// without saving, and a read failure gives an empty record with the error. Only the last sets err.
LoadResult LoadConfig()
{
    const std::string path = getConfigPath();
    ReadResult r = readFile(path);
    // Must come before the err test: readFile sets err for a missing file too, and the other order
    // would turn a first start into an error.
    if (r.notFound) {
        AppConfig d = DefaultConfig();
        (void)SaveConfig(d);
        return {std::move(d), {}};
    }
    // The record is empty here, not the defaults. Callers need to look at err before saving it, or
    // null lists would replace the file's content.
    if (r.err) return {AppConfig{}, r.err};
    AppConfig c;
    if (!decodeConfig(r.bytes, c)) return {DefaultConfig(), {}}; // the bad file stays as it is
    return {std::move(c), {}};
}

Error SaveConfig(const AppConfig& cfg)
{
    return writeFileAtomic(getConfigPath(), encodeConfig(cfg));
}

} // namespace qv
