/*
 * Puts script bytes into a newly created temporary file and builds the PowerShell text that calls
 * it. writeScriptFileIn draws a random name, opens it exclusively and draws again while the name
 * is taken, then writes and closes. The two platform branches give openNew, writeAll and closeFile
 * the same shape, so that loop needs no conditionals. Failures travel as Error values: createErr
 * before the file exists, writeErr afterwards. The random generator is the one piece of state
 * shared between calls, and it is locked.
 */
#include "core/install/scriptfile.h"

#include "core/system/fsutil.h"

#include <cstdint>
#include <mutex>
#include <random>

#ifdef _WIN32
#include "core/system/winstr.h"
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qv {
namespace {

// Names already taken are met only by chance or by someone planting them; after this many
// tries something else is wrong and the last error is reported.
constexpr int kMaxTries = 10000;

std::string randomDigits()
{
    // The generator is seeded on first use and shared by all threads; std::mt19937 does not
    // protect itself against concurrent draws.
    static std::mutex mu;
    static std::mt19937 gen{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mu);
    return std::to_string(static_cast<std::uint32_t>(gen()));
}

// Splits at the last '*', so earlier ones stay in the name and the extension survives: with digits
// 123, "qv-*.ps1" gives "qv-123.ps1" and "run" gives "run123".
std::string nameFrom(std::string_view pattern)
{
    const std::string digits = randomDigits();
    const auto star = pattern.rfind('*');
    if (star == std::string_view::npos) return std::string(pattern) + digits;
    return std::string(pattern.substr(0, star)) + digits + std::string(pattern.substr(star + 1));
}

#ifdef _WIN32

struct Opened {
    HANDLE h = INVALID_HANDLE_VALUE;
    bool exists = false;
    Error err;
};

Opened openNew(const std::string& path)
{
    Opened o;
    // CREATE_NEW fails on any existing name, links included, so nothing planted is followed.
    o.h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (o.h == INVALID_HANDLE_VALUE) {
        // Read before the texts are built, since a later system call may overwrite the thread's
        // last error.
        const DWORD code = GetLastError();
        o.exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        o.err = Error::make("open " + path + ": " + winErrorText(code));
    }
    return o;
}

Error writeAll(HANDLE h, const std::string& path, std::string_view bytes)
{
    while (!bytes.empty()) {
        // At most 1 MiB goes into one call, which keeps the size within a DWORD: 2.5 MiB takes
        // three rounds when each is written in full.
        const DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 20) ? (1u << 20) : bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr))
            return Error::make("write " + path + ": " + winErrorText(GetLastError()));
        bytes.remove_prefix(written);
    }
    return {};
}

Error closeFile(HANDLE h, const std::string& path)
{
    if (!CloseHandle(h)) return Error::make("close " + path + ": " + winErrorText(GetLastError()));
    return {};
}

#else

struct Opened {
    int h = -1;
    bool exists = false;
    Error err;
};

Opened openNew(const std::string& path)
{
    Opened o;
    // O_EXCL refuses any existing name, a symbolic link included.
    o.h = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (o.h < 0) {
        // Just EEXIST makes the caller draw another name; a missing folder or denied access ends
        // its loop at once.
        o.exists = errno == EEXIST;
        o.err = Error::make("open " + path + ": " + systemErrorText(errno));
    }
    return o;
}

Error writeAll(int fd, const std::string& path, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::make("write " + path + ": " + systemErrorText(errno));
        }
        // write may take fewer bytes than offered; the next round continues after them.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Error closeFile(int fd, const std::string& path)
{
    // EINTR counts as closed: on Linux the descriptor is already released, and a second close
    // could hit one that another thread has just opened.
    if (::close(fd) != 0 && errno != EINTR) return Error::make("close " + path + ": " + systemErrorText(errno));
    return {};
}

#endif

} // namespace

std::string tempFolder()
{
#ifdef _WIN32
    wchar_t buf[MAX_PATH + 2] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::wstring w(buf, n);
    // "C:\Users\x\AppData\Local\Temp\" -> without the last separator, a drive root keeps it.
    if (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    return narrow(w);
#else
    const auto dir = getEnv("TMPDIR");
    return dir && !dir->empty() ? *dir : std::string("/tmp");
#endif
}

ScriptFile writeScriptFileIn(const std::string& dir, std::string_view pattern, std::string_view bytes)
{
    ScriptFile out;
    Opened file;
    std::string path;
    for (int i = 0; i < kMaxTries; ++i) {
        path = joinPath(dir, nameFrom(pattern));
        file = openNew(path);
        // Leaves on success or on an error that another name would not cure.
        if (!file.err || !file.exists) break;
    }
    if (file.err) {
        out.createErr = file.err;
        return out;
    }
    out.path = path;
    out.writeErr = writeAll(file.h, path, bytes);
    Error closed = closeFile(file.h, path);
    // The write error came first and wins; a close error is kept when writing succeeded, as
    // storage failures can surface that late.
    if (!out.writeErr && closed) out.writeErr = closed;
    return out;
}

std::string powershellCallCommand(const std::string& path)
{
    // Positions past the end read as 0, so the three-byte test below can run at the end of the
    // path.
    auto byte = [&](std::size_t i) { return i < path.size() ? static_cast<unsigned char>(path[i]) : 0u; };
    std::string out = "& '";
    for (std::size_t i = 0; i < path.size();) {
        // PowerShell also ends a single-quoted string at the typographic single quotes
        // U+2018..U+201B (UTF-8 E2 80 98..9B); doubled, each of them stands for itself.
        std::size_t len = 1;
        bool quote = path[i] == '\'';
        if (byte(i) == 0xE2 && byte(i + 1) == 0x80 && byte(i + 2) >= 0x98 && byte(i + 2) <= 0x9B) {
            len = 3;
            quote = true;
        }
        const std::string piece = path.substr(i, len);
        out += quote ? piece + piece : piece;
        i += len;
    }
    return out + "'";
}

} // namespace qv
