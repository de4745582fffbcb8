// Arbitrary bytes as the assistant's "quorvane.json" and the manager's "quorvane-manager.json":
// every read, change and write must neither crash nor lose what a change does not set, and a
// file that does not decode must stay as it was.
#include "core/settings/assistant_config.h"
#include "core/settings/jsonwrite.h"
#include "core/settings/manager_config.h"
#include "core/system/fsutil.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

using namespace qv;
using Json = nlohmann::json;

namespace {

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

std::string assistantPath;
std::string managerPath;

void put(const std::string& path, const std::string& bytes)
{
    std::ofstream out(toPath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get(const std::string& path) { return readFile(path).bytes; }

// The file's meaning, regardless of member order; a top-level null means an empty object.
Json meaning(const std::string& bytes)
{
    Json j = Json::parse(bytes);
    return j.is_null() ? Json::object() : j;
}

Json& objectAt(Json& obj, const std::string& key)
{
    Json& m = obj[key];
    if (!m.is_object()) m = Json::object();
    return m;
}

struct Change {
    std::function<Error()> run;
    // Removes what the change sets from the file's meaning; applied to the state before and
    // after, which must then be equal. Containers the change creates are created on both sides.
    std::function<void(Json&)> dropSet;
    std::function<void()> checkSet; // what the change set reads back as set
};

Change setProvider(const std::string& key, const ProviderConfig& pc)
{
    return {[=] { return SetProviderConfig(key, pc); },
            [=](Json& j) {
                if (!j.contains("models") || j["models"].is_null()) j["models"] = Json{{"mode", "merge"}};
                Json& entry = objectAt(objectAt(j["models"], "providers"), key);
                for (const char* m : {"apiKey", "baseUrl", "api", "models"}) entry.erase(m);
            },
            [=] {
                const auto providers = GetConfiguredProviders();
                auto it = providers.find(key);
                CHECK(it != providers.end());
                CHECK(it->second == pc);
            }};
}

Change removeProvider(const std::string& key)
{
    return {[=] { return RemoveProvider(key); },
            [=](Json& j) {
                if (!j.contains("models") || !j["models"].is_object()) return;
                Json& models = j["models"];
                if (!models.contains("providers") || !models["providers"].is_object()) return;
                Json& providers = models["providers"];
                if (providers.erase(key) > 0 && providers.empty()) models.erase("providers");
            },
            [=] { CHECK(GetConfiguredProviders().count(key) == 0); }};
}

Change setPrimary(const std::string& modelKey)
{
    return {[=] { return SetPrimaryModel(modelKey); },
            [](Json& j) {
                objectAt(objectAt(objectAt(j, "agents"), "defaults"), "model").erase("primary");
            },
            [=] { CHECK(GetPrimaryModel() == modelKey); }};
}

// The changes that the models page and its dialogs make, with keys and values that stress
// escaping, sorting and the "empty values are left out" rule.
std::vector<Change> changesFor(const QuorvaneConfig& rec, std::uint32_t pick)
{
    std::string existing = "p";
    if (rec.Models && !rec.Models->Providers.empty()) {
        auto it = rec.Models->Providers.begin();
        std::advance(it, pick % rec.Models->Providers.size());
        existing = it->first;
    }
    static const std::string keys[] = {"", "zai", "Zed", "智谱", "a<&>\u2028\"\\", "models"};
    static const ProviderConfig configs[] = {
        {},
        {"sk-0123456789", "https://h/v1", "openai-completions", {"m1", "m1", ""}},
        {" key ", "", "", {"a (b)"}},
    };
    static const std::string primaries[] = {"", "openai/gpt-4o", "x/<y>\u2029"};
    const std::string& other = keys[pick % std::size(keys)];
    const ProviderConfig& pc = configs[(pick / 7) % std::size(configs)];
    return {
        setProvider(existing, pc),
        setProvider(other, configs[(pick / 11) % std::size(configs)]),
        removeProvider(existing),
        removeProvider(other),
        setPrimary(primaries[(pick / 13) % std::size(primaries)]),
    };
}

bool providersSorted(const std::string& written)
{
    const OrderedJson doc = OrderedJson::parse(written);
    auto m = doc.find("models");
    if (m == doc.end() || !m->is_object()) return true;
    auto p = m->find("providers");
    if (p == m->end() || !p->is_object()) return true;
    std::string last;
    bool first = true;
    for (auto it = p->begin(); it != p->end(); ++it) {
        if (!first && !(last < it.key())) return false;
        last = it.key();
        first = false;
    }
    return true;
}

void fuzzAssistant(const std::string& bytes, std::uint32_t pick)
{
    QuorvaneConfig rec;
    const bool valid = decodeQuorvaneConfig(bytes, rec);

    put(assistantPath, bytes);
    const QuorvaneConfigResult read = ReadQuorvaneConfig();
    CHECK(!read.err);
    CHECK(encodeQuorvaneConfig(read.cfg) == encodeQuorvaneConfig(valid ? rec : QuorvaneConfig{}));

    if (valid) { // the whole record survives its own write
        CHECK(!WriteQuorvaneConfig(rec));
        const std::string written = get(assistantPath);
        QuorvaneConfig back;
        CHECK(decodeQuorvaneConfig(written, back));
        CHECK(encodeQuorvaneConfig(back) == written);
    }

    for (const Change& c : changesFor(rec, pick)) {
        put(assistantPath, bytes);
        const Error err = c.run();
        const std::string after = get(assistantPath);
        if (!valid) {
            CHECK(err);
            CHECK(after == bytes);
            continue;
        }
        CHECK(!err);
        QuorvaneConfig changed;
        CHECK(decodeQuorvaneConfig(after, changed));
        Json was = meaning(bytes), now = meaning(after);
        c.dropSet(was);
        c.dropSet(now);
        CHECK(was == now);
        c.checkSet();
        CHECK(writeJson(OrderedJson::parse(after)) == after); // the writer's own form
        CHECK(providersSorted(after));
        CHECK(!c.run()); // the written form is stable
        CHECK(get(assistantPath) == after);
    }
}

void fuzzManager(const std::string& bytes)
{
    AppConfig decoded;
    const bool valid = decodeConfig(bytes, decoded);
    put(managerPath, bytes);
    const LoadResult loaded = LoadConfig();
    CHECK(!loaded.err);
    if (!valid) {
        CHECK(encodeConfig(loaded.cfg) == encodeConfig(DefaultConfig()));
        CHECK(get(managerPath) == bytes);
        return;
    }
    CHECK(encodeConfig(loaded.cfg) == encodeConfig(decoded));
    // What the channels page does: one switch flipped, the whole record written back.
    AppConfig changed = loaded.cfg;
    if (changed.Channels && !changed.Channels->empty()) (*changed.Channels)[0].Enabled = !(*changed.Channels)[0].Enabled;
    CHECK(!SaveConfig(changed));
    const std::string written = get(managerPath);
    CHECK(written == encodeConfig(changed));
    const LoadResult again = LoadConfig();
    CHECK(!again.err);
    CHECK(encodeConfig(again.cfg) == written);
}

} // namespace

// A small quarantine and short allocation stacks: the target allocates a lot, and page faults
// dominate otherwise. Explicit ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=1:thread_local_quarantine_size_kb=64:malloc_context_size=2:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::error_code ec;
    std::filesystem::path base = std::filesystem::exists("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path();
    const std::filesystem::path home = base / ("qv-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(home / ".quorvane");
    setEnv("USERPROFILE", fromPath(home));
    setEnv("HOME", fromPath(home));
    unsetEnv("QUORVANE_CONFIG_DIR");
    assistantPath = getQuorvaneConfigPath();
    managerPath = getConfigPath();
    std::atexit([] {
        std::error_code e;
        std::filesystem::remove_all(toPath(userProfileDir()), e);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::uint32_t pick = 2166136261u; // FNV-1a: the same input always makes the same changes
    for (const char c : bytes) pick = (pick ^ static_cast<unsigned char>(c)) * 16777619u;
    fuzzAssistant(bytes, pick);
    fuzzManager(bytes);
    return 0;
}
