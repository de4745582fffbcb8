/*
 * File and path helpers that take UTF-8 paths and convert them for the filesystem library at the
 * last moment. Reading, creating folders and writing report failures as an Error that names the
 * operation and the path. writeFileAtomic prepares a temporary file beside the target and swaps it
 * in as the last step.
 */
#include "core/system/fsutil.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace qv {

// With no variable set the result is empty, and joinPath then returns the bare name, a path
// relative to the working directory.
std::string userProfileDir()
{
    if (auto v = getEnv("USERPROFILE")) return *v;
#ifndef _WIN32
    if (auto v = getEnv("HOME")) return *v;
#endif
    return {};
}

std::string joinPath(const std::string& base, const std::string& name)
{
    if (base.empty()) return name;
#ifdef _WIN32
    const char sep = '\\';
    const bool hasSep = base.back() == '\\' || base.back() == '/';
#else
    const char sep = '/';
    const bool hasSep = base.back() == '/';
#endif
    return hasSep ? base + name : base + sep + name;
}

fs::path toPath(std::string_view utf8)
{
    // The char8_t string marks the bytes as UTF-8; from plain char, Windows would read them in the
    // active code page and garble non-ASCII names.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

ReadResult readFile(const std::string& path)
{
    ReadResult r;
    std::error_code ec;
    const fs::path p = toPath(path);
    const auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
        // A missing file may come with or without an error code, so both forms count. Any other
        // code, such as access denied, must not: LoadConfig answers notFound by writing defaults.
        r.notFound = !fs::exists(st) && (!ec || ec == std::errc::no_such_file_or_directory);
        r.err = Error::make("open " + path + ": " + (r.notFound ? std::string("no such file or directory")
                                                                  : ec.message()));
        return r;
    }
    if (fs::is_directory(st)) {
        r.err = Error::make("read " + path + ": is a directory");
        return r;
    }
    // Text mode on Windows would change line endings.
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        r.err = Error::make("open " + path + ": " + systemErrorText(errno));
        return r;
    }
    r.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) r.err = Error::make("read " + path + ": " + systemErrorText(errno));
    return r;
}

Error makeDirs(const std::string& path)
{
    std::error_code ec;
    // A folder that already exists is not an error, which is why the return value is not looked
    // at.
    fs::create_directories(toPath(path), ec);
    if (ec) return Error::make("mkdir " + path + ": " + ec.message());
    return {};
}

Error writeFileAtomic(const std::string& path, std::string_view bytes)
{
    // One generator per thread, since a shared one would need a lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string tmp = path + ".tmp-" + std::to_string(rng() % 1000000000ULL);
    {
        // The enclosing block closes the stream before the flush and the replacement below;
        // Windows commonly refuses to replace with a file still open.
        std::ofstream out(toPath(tmp), std::ios::binary | std::ios::trunc);
        if (!out) return Error::make("open " + tmp + ": " + systemErrorText(errno));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            // The message is built before close and remove, which may change errno.
            const Error e = Error::make("write " + tmp + ": " + systemErrorText(errno));
            out.close();
            std::error_code ec;
            fs::remove(toPath(tmp), ec);
            return e;
        }
    }
    // Without the flush a power cut can leave the new name with empty or partial content.
    Error e = flushToDisk(tmp);
    // Runs only after a successful flush, so until this point the target still has its old
    // content. If either step fails, the temporary file is removed.
    if (!e) e = replaceFile(tmp, path);
    if (e) {
        std::error_code ec;
        fs::remove(toPath(tmp), ec);
        return e;
    }
    return {};
}

namespace detail {
namespace {
// Atomic, so a test can set the code while another thread reads it. It stays in force until set
// again.
std::atomic<int> flushFailure{0};
}
void setFlushFailureForTest(int code) { flushFailure = code; }
int flushFailureForTest() { return flushFailure; }
} // namespace detail

} // namespace qv
