#pragma once
// Shared by the process and detection tests: temporary folders, environment changes undone at
// the end of a test, helper program paths, and a guard against a call that never returns.
#include "core/common/error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qvtest {

namespace fs = std::filesystem;

#ifdef _WIN32
inline constexpr char kPathListSep = ';';
inline constexpr const char* kExe = ".exe";

inline std::wstring wide(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}
#else
inline constexpr char kPathListSep = ':';
inline constexpr const char* kExe = "";
#endif

// Build-tree paths are Unix paths; under Wine they live on drive Z:.
inline std::string hostPath(std::string p)
{
#ifdef _WIN32
    if (!p.empty() && p[0] == '/') {
        p = "Z:" + p;
        for (char& c : p)
            c = c == '/' ? '\\' : c;
    }
#endif
    return p;
}

inline fs::path helperExe(const std::string& name)
{
    return fs::path(hostPath(QV_HELPER_DIR)) / (name + kExe);
}

inline std::optional<std::string> getEnv(const std::string& name)
{
#ifdef _WIN32
    std::wstring w = wide(name);
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0)
        return std::nullopt;
    std::wstring v(n, L'\0');
    v.resize(GetEnvironmentVariableW(w.c_str(), v.data(), n));
    int m = WideCharToMultiByte(CP_UTF8, 0, v.data(), static_cast<int>(v.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, v.data(), static_cast<int>(v.size()), s.data(), m, nullptr, nullptr);
    return s;
#else
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

inline void setEnv(const std::string& name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
    _putenv_s(name.c_str(), value ? value->c_str() : ""); // the C runtime's copy, for getenv()
#else
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
#endif
}

// Sets a variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)), old_(getEnv(name_))
    {
        setEnv(name_, value);
    }
    ~EnvGuard() { setEnv(name_, old_); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        for (;;) {
            path_ = fs::temp_directory_path() / ("qvtest-" + std::to_string(rd()));
            if (fs::create_directory(path_))
                break;
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

// Shows the error's text when an operation that should succeed fails.
inline ::testing::AssertionResult succeeded(const qv::Error& e)
{
    if (!e) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << e.text();
}

inline void writeFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs f on its own thread; a call still running after the limit ends the whole test program,
// since its thread may use objects the test is about to destroy.
template <typename F>
auto withTimeout(const char* what, F f, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "timed out: %s\n", what);
        std::fflush(stderr);
        std::_Exit(2);
    }
    return result.get();
}

} // namespace qvtest
