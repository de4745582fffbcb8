/*
 * Gives a test a scratch home folder and helpers to read and write whole files. The environment
 * belongs to the whole process, so profiles must be nested, not overlapped, and threads should not
 * outlive one.
 */
#pragma once
// A private profile folder for one test: USERPROFILE (and HOME) point into a fresh temp dir.
#include "core/system/fsutil.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

class TempProfile {
public:
    TempProfile()
    {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("qv-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        // The old values are taken before anything is changed. The config variable is then
        // removed, so a value from the developer's own environment cannot reach the code under
        // test.
        for (const char* v : {"USERPROFILE", "HOME", "QUORVANE_CONFIG_DIR"}) saved_.push_back({v, getEnv(v)});
        setEnv("USERPROFILE", path());
        setEnv("HOME", path());
        unsetEnv("QUORVANE_CONFIG_DIR");
    }
    ~TempProfile()
    {
        for (const auto& [name, value] : saved_) {
            if (value) setEnv(name, *value);
            else unsetEnv(name);
        }
        // The error code form does not throw, which matters in a destructor; a folder that cannot
        // be removed is left behind.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path() const { return fromPath(dir_); }
    std::string file(const std::string& rel) const { return joinPath(path(), rel); }

private:
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline std::string slurp(const std::string& path) { return readFile(path).bytes; }

// Makes the parent folders first and replaces an existing file. Binary mode keeps line endings as
// given.
inline void spit(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(toPath(path).parent_path());
    std::FILE* f = std::fopen(fromPath(toPath(path)).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace qv::test
