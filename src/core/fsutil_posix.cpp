/*
 * Wraps the POSIX calls for environment variables, error texts and replacing a file, and turns a
 * null pointer or a failed rename into an empty optional or an Error.
 */
#include "quorvane/fsutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

std::optional<std::string> getEnv(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    // A variable that is set but empty gives an empty string, not nothing.
    if (!v) return std::nullopt;
    return std::string(v);
}

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::string systemErrorText(int code) { return std::strerror(code); }

Error replaceFile(const std::string& from, const std::string& to)
{
    // The new file gets the usual 0644 (less the umask) and reaches the disk before the rename.
    ::chmod(from.c_str(), 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    if (int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    // rename swaps the name in one step, so whoever opens `to` finds the old file or the new one.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Error::make("rename " + from + " " + to + ": " + systemErrorText(errno));
    return {};
}

} // namespace qv
