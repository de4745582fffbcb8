/*
 * Wraps the C library's environment calls and supplies the flush and rename steps of a file
 * replacement. Failed disk steps come back as Error texts built from errno through
 * systemErrorText. A new file has to be flushed before replaceFile renames it, or a crash could
 * leave the final name on data that never reached the disk.
 */
#include "core/system/fsutil.h"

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
    if (!v) return std::nullopt;
    return std::string(v);
}

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::string systemErrorText(int code) { return std::strerror(code); }

Error flushToDisk(const std::string& path)
{
    int err = detail::flushFailureForTest();
    if (!err) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // errno is saved here because close may overwrite it.
        if (fd < 0 || ::fsync(fd) != 0) err = errno;
        if (fd >= 0) ::close(fd);
    }
    if (err) return Error::make("write " + path + ": " + systemErrorText(err));
    return {};
}

Error replaceFile(const std::string& from, const std::string& to)
{
    // The new file gets the usual 0644 (less the umask).
    ::chmod(from.c_str(), 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    // rename swaps an existing target in one step, which works only within one filesystem.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Error::make("rename " + from + " " + to + ": " + systemErrorText(errno));
    return {};
}

} // namespace qv
