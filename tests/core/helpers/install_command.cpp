// Prints the one-click installer's -Command text for a given script address and digest, so that
// the PowerShell suites run exactly what the program runs: install_command URL SHA256
#include "core/install/installer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: install_command URL SHA256\n", stderr);
        return 2;
    }
    const std::string cmd = qv::homeInstallCommand(argv[1], argv[2]);
    std::fwrite(cmd.data(), 1, cmd.size(), stdout);
    return 0;
}
