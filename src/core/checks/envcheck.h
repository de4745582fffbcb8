#pragma once
// What is installed: PowerShell 7, Node.js, npm and Quorvane, learned only by running them.
#include <string>

namespace qv {

struct EnvStatus {
    bool NodeInstalled = false;
    std::string NodeVersion;
    bool QuorvaneInstalled = false;
    std::string QuorvaneVersion; // without a leading "v"
    bool NpmInstalled = false;
    std::string NpmVersion;
    bool PwshInstalled = false;
    std::string PwshVersion;

    bool operator==(const EnvStatus&) const = default;
};

EnvStatus CheckEnvironment();
std::string detectPwsh();
std::string detectNode();
std::string detectNpm();
std::string detectQuorvane();
std::string parseQuorvaneVersion(const std::string& text);

} // namespace qv
