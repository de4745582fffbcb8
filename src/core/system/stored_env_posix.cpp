// Stand-in for the registry's stored environment, so that the doctor can be tested on Linux:
// environment.json in $QV_STORED_ENV_DIR holds
//   {"user": {"value": "...", "type": "REG_EXPAND_SZ"}, "machine": {"value": "...", "type": "REG_SZ"}}
// and each broadcast appends a line to broadcast.log beside it.
#include "core/system/fsutil.h"
#include "core/system/stored_env.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <mutex>
#include <sys/utsname.h>

namespace qv {

namespace {

using nlohmann::json;

// One lock covers the functions that touch the store's files, so a read cannot fall between the
// load and the write of writeUserStoredPath. std::mutex is not recursive: code that holds it must
// not call readStoredPath, which is why readStoredVariable forwards to it without locking.
std::mutex& fileMutex()
{
    static std::mutex mu;
    return mu;
}

std::string folder()
{
    // A variable that is set but empty counts as unset and falls through to the profile folder.
    if (auto dir = getEnv("QV_STORED_ENV_DIR"); dir && !dir->empty())
        return *dir;
    return joinPath(joinPath(joinPath(userProfileDir(), ".config"), "quorvane-manager"), "stored-env");
}

std::string storeFile() { return joinPath(folder(), "environment.json"); }

const char* key(StoredScope scope) { return scope == StoredScope::User ? "user" : "machine"; }

// The whole file; a missing file is an empty store.
Error load(json& doc)
{
    ReadResult r = readFile(storeFile());
    if (r.notFound) {
        doc = json::object();
        return {};
    }
    if (r.err)
        return r.err;
    // With exceptions off, malformed text gives a discarded value. That is not an object either,
    // so broken JSON and a valid "[]" end in the same error below.
    doc = json::parse(r.bytes, nullptr, false);
    if (!doc.is_object())
        return Error::make(storeFile() + ": not a JSON object");
    return {};
}

} // namespace

StoredValue readStoredPath(StoredScope scope)
{
    std::lock_guard<std::mutex> lock(fileMutex());
    StoredValue v;
    json doc;
    if ((v.err = load(doc)))
        return v;
    auto it = doc.find(key(scope));
    // A scope without an entry is a normal answer: exists stays false and err stays empty. An
    // entry of the wrong shape is an error instead.
    if (it == doc.end())
        return v;
    if (!it->is_object() || !it->contains("value") || !(*it)["value"].is_string()) {
        v.err = Error::make(storeFile() + ": " + key(scope) + " has no text value");
        return v;
    }
    v.exists = true;
    v.raw = (*it)["value"].get<std::string>();
    v.expandType = it->value("type", "") == "REG_EXPAND_SZ";
    return v;
}

StoredValue readStoredVariable(StoredScope scope, const std::string& name)
{
    // The upper-case copy serves the comparison only; getEnv below gets the name as the caller
    // wrote it.
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "PATH")
        return readStoredPath(scope);
    StoredValue v;
    // Names other than PATH are not in the JSON file. The user scope answers from the process
    // environment, and the machine scope reports the variable as absent.
    if (scope == StoredScope::User) {
        if (std::optional<std::string> value = getEnv(name)) {
            v.exists = true;
            v.raw = *value;
        }
    }
    return v;
}

Error writeUserStoredPath(const std::string& value, bool expandType)
{
    std::lock_guard<std::mutex> lock(fileMutex());
    json doc;
    // The whole document is loaded first so that the "machine" entry survives the rewrite. A file
    // that cannot be read or parsed stops here and is not overwritten.
    if (Error e = load(doc))
        return e;
    doc["user"] = {{"value", value}, {"type", expandType ? "REG_EXPAND_SZ" : "REG_SZ"}};
    if (Error e = makeDirs(folder()))
        return e;
    return writeFileAtomic(storeFile(), doc.dump(2) + "\n");
}

Error broadcastEnvironmentChange()
{
    std::lock_guard<std::mutex> lock(fileMutex());
    std::ofstream log(toPath(joinPath(folder(), "broadcast.log")), std::ios::app | std::ios::binary);
    log << "Environment\n";
    return log ? Error() : Error::make("broadcast: cannot write " + joinPath(folder(), "broadcast.log"));
}

std::string expandEnvReferences(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('%', i);
        // Without an opening % this is npos as well, so plain text and a lone % share the branch
        // below, which copies the rest unchanged.
        std::size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        std::string name = text.substr(open + 1, close - open - 1);
        // "%%" has an empty name and stays "%%". With X=1, "a%X%b" gives open 1 and close 3; "a"
        // and "1" are appended and the scan resumes at 4 with "b". Inserted values are not scanned
        // again.
        auto value = name.empty() ? std::nullopt : getEnv(name);
        // An unknown one is left as it is, both % included, as ExpandEnvironmentStringsW does.
        out += value ? *value : text.substr(open, close - open + 1);
        i = close + 1;
    }
    return out;
}

std::string osVersionText()
{
    struct utsname u {};
    if (::uname(&u) != 0)
        return "unknown";
    return std::string(u.sysname) + " " + u.release + " (" + u.machine + ")";
}

} // namespace qv
