/*
 * Reads, checks, edits and writes the JSON configuration file. Bytes pass through parseDocument,
 * which limits nesting, parses and validates against the tree from fileSchema, and recordOf then
 * turns the document into a QuorvaneConfig. The Set and Remove functions instead edit the parsed
 * document in place and write it through normalize, so members the schema does not know survive.
 * WriteQuorvaneConfig builds the file from the record alone. The accessors in the typed part rely
 * on validation having run first, since they convert values without checking them.
 */
#include "core/settings/assistant_config.h"

#include "core/settings/jsonread.h"
#include "core/settings/jsonwrite.h"
#include "core/system/fsutil.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace qv {
namespace {

// The part of the file this program knows, as one description that drives validation,
// member order on writing and the sorting of map members.
enum class Kind { Text, Bool, Int, TextList, Record, Map, Any };

// One place in the expected document. The nodes are linked by plain pointers, so whatever they
// point to must live as long as the tree.
struct Node {
    Kind kind;
    std::vector<std::pair<std::string_view, const Node*>> fields = {}; // Record, in written order
    const Node* elem = nullptr;                                         // Map values
};

// Statics, so the addresses stored in the tree stay valid, and children defined before the parents
// that refer to them. The order of fields within a record is the order written to the file, and
// recordJson repeats it by hand, so a new member belongs in both as well as in recordOf.
const Node& fileSchema()
{
    static const Node text{Kind::Text}, boolean{Kind::Bool}, integer{Kind::Int}, list{Kind::TextList},
        any{Kind::Any};
    static const Node provider{
        Kind::Record, {{"apiKey", &text}, {"baseUrl", &text}, {"api", &text}, {"models", &list}}};
    static const Node providers{Kind::Map, {}, &provider};
    static const Node models{Kind::Record, {{"mode", &text}, {"providers", &providers}}};
    static const Node modelRef{Kind::Record, {{"primary", &text}}};
    static const Node defaults{Kind::Record, {{"model", &modelRef}}};
    static const Node agents{Kind::Record, {{"defaults", &defaults}}};
    static const Node meta{Kind::Record, {{"lastTouchedAt", &text}}};
    // Plugin settings have no fixed shape: their values are accepted as they are and only sorted
    // on writing.
    static const Node config{Kind::Map, {}, &any};
    static const Node entry{Kind::Record, {{"enabled", &boolean}, {"config", &config}}};
    static const Node entries{Kind::Map, {}, &entry};
    static const Node plugins{Kind::Record, {{"entries", &entries}}};
    static const Node search{Kind::Record,
                             {{"enabled", &boolean}, {"provider", &text}, {"apiKey", &text}, {"maxResult", &integer}}};
    static const Node web{Kind::Record, {{"search", &search}}};
    static const Node tools{Kind::Record, {{"web", &web}}};
    static const Node top{Kind::Record,
                          {{"models", &models}, {"agents", &agents}, {"meta", &meta}, {"plugins", &plugins}, {"tools", &tools}}};
    return top;
}

// Non-negative numbers are parsed as unsigned, so they need the upper bound: 9223372036854775807
// passes and 9223372036854775808 does not. Without it the later get<std::int64_t>() would wrap to
// a negative value. 5.0 is a float and is refused.
bool fitsInt64(const OrderedJson& v)
{
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return v.is_number_integer();
}

// Empty when `v` fits `n`; otherwise where and what is wrong. Null fits everything.
std::string validate(const OrderedJson& v, const Node& n, const std::string& where)
{
    if (v.is_null()) return {};
    const std::string at = where.empty() ? "顶层" : where;
    switch (n.kind) {
    case Kind::Text:
        return v.is_string() ? std::string() : at + " 应为文本";
    case Kind::Bool:
        return v.is_boolean() ? std::string() : at + " 应为 true 或 false";
    case Kind::Int:
        return fitsInt64(v) ? std::string() : at + " 应为整数";
    case Kind::TextList:
        if (!v.is_array()) return at + " 应为文本列表";
        for (const auto& e : v)
            if (!e.is_null() && !e.is_string()) return at + " 应为文本列表";
        return {};
    case Kind::Record:
        if (!v.is_object()) return at + " 应为对象";
        // Only known members are looked at, and absent ones are fine, so a file with additional
        // members still validates.
        for (const auto& [key, child] : n.fields) {
            auto it = v.find(key);
            if (it == v.end()) continue;
            // Builds the dotted path used in the message. A text value for the search limit is
            // reported at "tools.web.search.maxResult"; the top level adds no prefix.
            std::string sub = where.empty() ? std::string(key) : where + "." + std::string(key);
            if (std::string e = validate(*it, *child, sub); !e.empty()) return e;
        }
        return {};
    case Kind::Map:
        if (!v.is_object()) return at + " 应为对象";
        for (auto it = v.begin(); it != v.end(); ++it)
            if (std::string e = validate(it.value(), *n.elem, at + "." + it.key()); !e.empty()) return e;
        return {};
    case Kind::Any:
        return {};
    }
    return {};
}

// Sorts the keys of objects at every depth but leaves array elements in their order, because there
// the order carries meaning: {"b":[{"d":1,"c":2}],"a":0} becomes {"a":0,"b":[{"c":2,"d":1}]}.
OrderedJson sortedDeep(const OrderedJson& v)
{
    if (v.is_object()) {
        std::vector<std::string> keys;
        for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        OrderedJson out = OrderedJson::object();
        for (const auto& k : keys) out[k] = sortedDeep(v.at(k));
        return out;
    }
    if (v.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& e : v) out.push_back(sortedDeep(e));
        return out;
    }
    return v;
}

// The written order: known members in record order, then unknown ones in file order;
// map members by their keys' bytes.
OrderedJson normalize(const OrderedJson& v, const Node& n)
{
    if (n.kind == Kind::Any) return sortedDeep(v);
    // Scalars, lists and null go through unchanged. Null fits any node, so a record or map may not
    // be an object here.
    if (!v.is_object() || (n.kind != Kind::Record && n.kind != Kind::Map)) return v;
    OrderedJson out = OrderedJson::object();
    if (n.kind == Kind::Map) {
        std::vector<std::string> keys;
        for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
        // std::string compares bytes as unsigned, so "Z" comes before "a" and non-ASCII keys come
        // after all ASCII ones.
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) out[k] = normalize(v.at(k), *n.elem);
        return out;
    }
    // Walking the schema instead of the document gives the fixed order:
    // {"x":1,"providers":{},"mode":"merge"} under "models" is written as mode, providers, x.
    for (const auto& [key, child] : n.fields) {
        auto it = v.find(key);
        if (it != v.end()) out[std::string(key)] = normalize(*it, *child);
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        const bool known = std::any_of(n.fields.begin(), n.fields.end(),
                                       [&](const auto& f) { return f.first == it.key(); });
        // Unknown values are copied whole, with no sorting inside them, since nothing is known
        // about their meaning.
        if (!known) out[it.key()] = it.value();
    }
    return out;
}

// --- typed reading of a validated document

std::string textOf(const OrderedJson& obj, const char* key)
{
    const OrderedJson* m = member(obj, key);
    return m ? m->get<std::string>() : std::string();
}

bool boolOf(const OrderedJson& obj, const char* key)
{
    const OrderedJson* m = member(obj, key);
    return m ? m->get<bool>() : false;
}

// A null provider gives an empty config, but its key still appears in the map. A null in the model
// list becomes an empty string, so the positions are kept: ["a",null,"b"] gives {"a","","b"}.
ProviderConfig providerOf(const OrderedJson& v)
{
    ProviderConfig pc;
    if (v.is_null()) return pc;
    pc.APIKey = textOf(v, "apiKey");
    pc.BaseURL = textOf(v, "baseUrl");
    pc.API = textOf(v, "api");
    if (const OrderedJson* list = member(v, "models"))
        for (const auto& e : *list) pc.Models.push_back(e.is_null() ? std::string() : e.get<std::string>());
    return pc;
}

// An optional section is set when its object is found, even if nothing inside it is. That keeps
// "present but empty" apart from "absent", and recordJson writes it back as {}.
QuorvaneConfig recordOf(const OrderedJson& doc)
{
    QuorvaneConfig cfg;
    if (doc.is_null()) return cfg;
    if (const OrderedJson* m = member(doc, "models")) {
        ModelsConfig mc;
        mc.Mode = textOf(*m, "mode");
        if (const OrderedJson* ps = member(*m, "providers"))
            for (auto it = ps->begin(); it != ps->end(); ++it) mc.Providers[it.key()] = providerOf(it.value());
        cfg.Models = std::move(mc);
    }
    if (const OrderedJson* a = member(doc, "agents")) {
        AgentsConfig ac;
        if (const OrderedJson* d = member(*a, "defaults")) {
            AgentDefaults ad;
            if (const OrderedJson* mr = member(*d, "model")) ad.Model = ModelRef{textOf(*mr, "primary")};
            ac.Defaults = std::move(ad);
        }
        cfg.Agents = std::move(ac);
    }
    if (const OrderedJson* m = member(doc, "meta")) cfg.Meta = MetaConfig{textOf(*m, "lastTouchedAt")};
    if (const OrderedJson* p = member(doc, "plugins")) {
        PluginsConfig pc;
        if (const OrderedJson* es = member(*p, "entries")) {
            for (auto it = es->begin(); it != es->end(); ++it) {
                PluginEntry pe;
                // A null entry keeps its name with the default values; only an object can be read
                // further.
                if (!it.value().is_null()) {
                    pe.Enabled = boolOf(it.value(), "enabled");
                    if (const OrderedJson* c = member(it.value(), "config"))
                        for (auto ci = c->begin(); ci != c->end(); ++ci) pe.Config[ci.key()] = ci.value();
                }
                pc.Entries[it.key()] = std::move(pe);
            }
        }
        cfg.Plugins = std::move(pc);
    }
    if (const OrderedJson* t = member(doc, "tools")) {
        ToolsConfig tc;
        if (const OrderedJson* w = member(*t, "web")) {
            WebToolsConfig wc;
            if (const OrderedJson* s = member(*w, "search")) {
                SearchConfig sc;
                sc.Enabled = boolOf(*s, "enabled");
                sc.Provider = textOf(*s, "provider");
                sc.APIKey = textOf(*s, "apiKey");
                if (const OrderedJson* mr = member(*s, "maxResult")) sc.MaxResult = mr->get<std::int64_t>();
                wc.Search = sc;
            }
            tc.Web = std::move(wc);
        }
        cfg.Tools = std::move(tc);
    }
    return cfg;
}

// --- the record in the file's form: empty values left out

void putText(OrderedJson& obj, const char* key, const std::string& value)
{
    if (!value.empty()) obj[key] = value;
}

void putList(OrderedJson& obj, const char* key, const std::vector<std::string>& list)
{
    if (!list.empty()) obj[key] = list;
}

OrderedJson providerJson(const ProviderConfig& pc)
{
    OrderedJson o = OrderedJson::object();
    putText(o, "apiKey", pc.APIKey);
    putText(o, "baseUrl", pc.BaseURL);
    putText(o, "api", pc.API);
    putList(o, "models", pc.Models);
    return o;
}

// The inverse of recordOf. Values equal to what recordOf assumes for a missing member (empty text,
// empty list, false, 0) are left out, so reading the result gives them back. This output does not
// pass through normalize, so the order of the assignments is the order in the file.
OrderedJson recordJson(const QuorvaneConfig& cfg)
{
    OrderedJson top = OrderedJson::object();
    if (cfg.Models) {
        OrderedJson m = OrderedJson::object();
        putText(m, "mode", cfg.Models->Mode);
        if (!cfg.Models->Providers.empty()) {
            OrderedJson ps = OrderedJson::object();
            for (const auto& [key, pc] : cfg.Models->Providers) ps[key] = providerJson(pc);
            m["providers"] = std::move(ps);
        }
        top["models"] = std::move(m);
    }
    if (cfg.Agents) {
        OrderedJson a = OrderedJson::object();
        if (cfg.Agents->Defaults) {
            OrderedJson d = OrderedJson::object();
            if (cfg.Agents->Defaults->Model) {
                OrderedJson mr = OrderedJson::object();
                putText(mr, "primary", cfg.Agents->Defaults->Model->Primary);
                d["model"] = std::move(mr);
            }
            a["defaults"] = std::move(d);
        }
        top["agents"] = std::move(a);
    }
    if (cfg.Meta) {
        OrderedJson m = OrderedJson::object();
        putText(m, "lastTouchedAt", cfg.Meta->LastTouchedAt);
        top["meta"] = std::move(m);
    }
    if (cfg.Plugins) {
        OrderedJson p = OrderedJson::object();
        if (!cfg.Plugins->Entries.empty()) {
            OrderedJson es = OrderedJson::object();
            for (const auto& [name, pe] : cfg.Plugins->Entries) {
                OrderedJson e = OrderedJson::object();
                if (pe.Enabled) e["enabled"] = true;
                if (!pe.Config.empty()) {
                    OrderedJson c = OrderedJson::object();
                    // Sorted here because this path skips normalize, which would otherwise do it.
                    for (const auto& [k, v] : pe.Config) c[k] = sortedDeep(v);
                    e["config"] = std::move(c);
                }
                es[name] = std::move(e);
            }
            p["entries"] = std::move(es);
        }
        top["plugins"] = std::move(p);
    }
    if (cfg.Tools) {
        OrderedJson t = OrderedJson::object();
        if (cfg.Tools->Web) {
            OrderedJson w = OrderedJson::object();
            if (cfg.Tools->Web->Search) {
                const SearchConfig& sc = *cfg.Tools->Web->Search;
                OrderedJson s = OrderedJson::object();
                if (sc.Enabled) s["enabled"] = true;
                putText(s, "provider", sc.Provider);
                putText(s, "apiKey", sc.APIKey);
                if (sc.MaxResult != 0) s["maxResult"] = sc.MaxResult;
                w["search"] = std::move(s);
            }
            t["web"] = std::move(w);
        }
        top["tools"] = std::move(t);
    }
    return top;
}

enum class Parse { Ok, NotJson, WrongType };

// On failure why holds the reason, and the result tells broken JSON from JSON of the wrong shape.
// doc may already have been replaced by then, so callers must not use it unless the result is Ok.
Parse parseDocument(const std::string& bytes, OrderedJson& doc, std::string& why)
{
    // Checked on the raw bytes before anything is built, since normalize and sortedDeep recurse
    // once per level and deep input would use up the stack.
    if (jsonNestingExceeds(bytes)) {
        why = "嵌套超过 " + std::to_string(maxJsonDepth) + " 层";
        return Parse::NotJson;
    }
    try {
        doc = OrderedJson::parse(bytes);
    } catch (const std::exception& e) {
        why = jsonErrorText(e);
        return Parse::NotJson;
    }
    // A file holding just null counts as an empty configuration. Empty bytes do not: the parser
    // throws on them.
    if (doc.is_null()) doc = OrderedJson::object();
    why = validate(doc, fileSchema(), "");
    return why.empty() ? Parse::Ok : Parse::WrongType;
}

// Reads the document that a change edits. Anything but a missing file or a valid document
// stops the change, so the user's file is never replaced by the few members a change sets.
Error loadForChange(OrderedJson& doc)
{
    const std::string path = getQuorvaneConfigPath();
    ReadResult r = readFile(path);
    // A missing file is the normal first use, so the change starts from an empty object.
    if (r.notFound) {
        doc = OrderedJson::object();
        return {};
    }
    if (r.err) return r.err;
    std::string why;
    switch (parseDocument(r.bytes, doc, why)) {
    case Parse::Ok:
        return {};
    case Parse::NotJson:
        return Error::make("配置文件 " + path + " 不是有效的 JSON，未修改: " + why);
    case Parse::WrongType:
        return Error::make("配置文件 " + path + " 的内容格式不符，未修改: " + why);
    }
    return {};
}

Error writeBytes(const std::string& bytes)
{
    (void)makeDirs(getQuorvaneConfigDir()); // a failure shows up as the write's error
    return writeFileAtomic(getQuorvaneConfigPath(), bytes);
}

// Normalizing on each write makes the member order depend on the schema and not on the order in
// which changes were made.
Error writeDocument(const OrderedJson& doc)
{
    return writeBytes(writeJson(normalize(doc, fileSchema())));
}

// The member as an object to edit: created where absent or null.
OrderedJson& objectAt(OrderedJson& obj, const std::string& key)
{
    // The document keeps an object's members in a vector, so adding a member to obj later can move
    // this one and leave the reference dangling. Finish with one member before adding its sibling.
    OrderedJson& m = obj[key];
    // Replaces whatever is not an object. After validation a known section can only be an object
    // or null, so no user data is lost.
    if (!m.is_object()) m = OrderedJson::object();
    return m;
}

// Empty means "remove", matching putText, so both ways of writing leave no empty texts behind.
// Erasing an absent member does nothing.
void setText(OrderedJson& obj, const char* key, const std::string& value)
{
    if (value.empty()) obj.erase(key);
    else obj[key] = value;
}

} // namespace

// Counts brackets outside strings without checking the syntax; mismatched ones are left for the
// parser to reject. With a limit of 1, {"a":"[["} stays at depth 1 and passes, while {"a":[1]}
// reaches 2 and exceeds it.
bool jsonNestingExceeds(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The environment variable wins, but one set to nothing counts as unset; otherwise the path would
// be built from an empty directory.
std::string getQuorvaneConfigDir()
{
    if (auto dir = getEnv("QUORVANE_CONFIG_DIR"); dir && !dir->empty()) return *dir;
    return joinPath(userProfileDir(), ".quorvane");
}

std::string getQuorvaneConfigPath() { return joinPath(getQuorvaneConfigDir(), "quorvane.json"); }

// out is touched only on success, and why may be null. The whole document must validate; no
// partial record is returned.
bool decodeQuorvaneConfig(const std::string& bytes, QuorvaneConfig& out, std::string* why)
{
    OrderedJson doc;
    std::string reason;
    if (parseDocument(bytes, doc, reason) != Parse::Ok) {
        if (why) *why = reason;
        return false;
    }
    out = recordOf(doc);
    return true;
}

std::string encodeQuorvaneConfig(const QuorvaneConfig& cfg) { return writeJson(recordJson(cfg)); }

// Only a failed read sets err. A missing file and one that does not decode both give the default
// record, so this result alone cannot tell them apart. The functions that change the file use
// loadForChange, which does.
QuorvaneConfigResult ReadQuorvaneConfig()
{
    QuorvaneConfigResult res;
    ReadResult r = readFile(getQuorvaneConfigPath());
    if (r.notFound) return res;
    if (r.err) {
        res.err = r.err;
        return res;
    }
    QuorvaneConfig cfg;
    if (decodeQuorvaneConfig(r.bytes, cfg)) res.cfg = std::move(cfg);
    return res;
}

// Replaces the whole file. Members that QuorvaneConfig does not model are not carried over, unlike
// with the functions below that edit the document.
Error WriteQuorvaneConfig(const QuorvaneConfig& cfg) { return writeBytes(encodeQuorvaneConfig(cfg)); }

// Adds the provider or updates it in place. Each empty field removes its member from the entry, so
// this sets all four values and does not merge them with the old ones; unknown members of the
// entry stay.
Error SetProviderConfig(const std::string& provider, const ProviderConfig& config)
{
    OrderedJson doc;
    if (Error e = loadForChange(doc)) return e;
    auto it = doc.find("models");
    // The "merge" mode is set only when the section is new. An existing section keeps its mode, or
    // its lack of one. The iterator is not used afterwards, because this assignment may invalidate
    // it.
    if (it == doc.end() || it->is_null()) doc["models"] = OrderedJson{{"mode", "merge"}};
    OrderedJson& entry = objectAt(objectAt(doc["models"], "providers"), provider);
    setText(entry, "apiKey", config.APIKey);
    setText(entry, "baseUrl", config.BaseURL);
    setText(entry, "api", config.API);
    if (config.Models.empty()) entry.erase("models");
    else entry["models"] = config.Models;
    return writeDocument(doc);
}

Error RemoveProvider(const std::string& provider)
{
    OrderedJson doc;
    if (Error e = loadForChange(doc)) return e;
    auto models = doc.find("models");
    if (models != doc.end() && models->is_object()) {
        auto providers = models->find("providers");
        // The order of the tests matters: "providers" is dropped only when this call removed its
        // last entry, so a map that was already empty stays. The "models" section itself remains,
        // with its mode.
        if (providers != models->end() && providers->is_object() && providers->erase(provider) > 0 &&
            providers->empty())
            models->erase("providers");
    }
    // Written even when the provider was not there, so the file may still be reordered by
    // normalize.
    return writeDocument(doc);
}

Error SetPrimaryModel(const std::string& modelKey)
{
    OrderedJson doc;
    if (Error e = loadForChange(doc)) return e;
    OrderedJson& model = objectAt(objectAt(objectAt(doc, "agents"), "defaults"), "model");
    // An empty key removes "primary" but keeps the objects around it, leaving "model": {}.
    // GetPrimaryModel then returns an empty string.
    setText(model, "primary", modelKey);
    return writeDocument(doc);
}

// Empty when the file is missing, unreadable or invalid, and also when no model is set; a caller
// that needs the reason must use ReadQuorvaneConfig.
std::string GetPrimaryModel()
{
    QuorvaneConfigResult r = ReadQuorvaneConfig();
    if (r.err || !r.cfg.Agents || !r.cfg.Agents->Defaults || !r.cfg.Agents->Defaults->Model) return {};
    return r.cfg.Agents->Defaults->Model->Primary;
}

std::map<std::string, ProviderConfig> GetConfiguredProviders()
{
    QuorvaneConfigResult r = ReadQuorvaneConfig();
    if (r.err || !r.cfg.Models) return {};
    // A member of a local is not moved implicitly on return, so std::move avoids copying the map;
    // r is not used again.
    return std::move(r.cfg.Models->Providers);
}

} // namespace qv
