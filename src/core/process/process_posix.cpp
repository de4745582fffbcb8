#include "core/process/process_internal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv {

namespace detail {

Error notFound(const std::string& name)
{
    return Error::make("exec: \"" + name + "\": executable file not found in $PATH");
}

} // namespace detail

namespace {

constexpr int kNull = -1;    // the child's descriptor is opened on /dev/null
constexpr int kInherit = -2; // the child keeps the parent's descriptor

Error sysError(int code)
{
    return Error::make(detail::trimMessage(std::strerror(code)));
}

// 0 when path names an executable file, else the reason as an errno value.
int checkExecutable(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    // A directory that may be searched would pass the X_OK test below, so it is refused first.
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : EACCES;
}

// Resets the variable to -1, so a second call, or one for a pipe that was not opened, does
// nothing; the cleanup paths rely on that.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A close-on-exec pipe whose ends stay clear of 0-2, so that the child's dup2 plan never
// overwrites a pipe end with another.
Error makePipe(int& readEnd, int& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return sysError(errno);
    for (int& fd : fds) {
        if (fd > 2)
            continue;
        // Takes the lowest free number from 3 up: ends 0 and 3 become 4 and 3 if 4 is free.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // Saved now, since the close that follows may overwrite errno.
        int err = errno;
        ::close(fd);
        fd = moved;
        if (moved < 0) {
            // The end that could not be moved is -1 by now and is skipped; the other one is
            // released.
            closeFd(fds[0]);
            closeFd(fds[1]);
            return sysError(err);
        }
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    return {};
}

// Starts path with stdio[i] as descriptor i (kNull, kInherit or a descriptor to dup2).
Error spawn(const std::string& path, const std::string& name, const Args& args, const int stdio[3],
            bool newGroup, pid_t& pid)
{
    // The program sees the name as the caller gave it, while path is the file that runs. The
    // pointers borrow from name and args, which outlive the spawn call; posix_spawn does not
    // modify the strings despite its char* type.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off on the copy, so the child keeps descriptors 0 to 2 while the
    // original pipe ends vanish at exec. kInherit matches neither branch and leaves the descriptor
    // alone.
    for (int i = 0; i < 3; ++i) {
        if (stdio[i] == kNull)
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (stdio[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdio[i], i);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (newGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 asks for a new group whose id is the child's own pid; the tree kill signals
        // -pid_ on that basis.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    return rc == 0 ? Error() : sysError(rc);
}

// status is an exit code for CLD_EXITED and a signal number otherwise: 3 gives "exit status 3",
// while SIGKILL typically gives "signal: killed".
Error statusError(int code, int status)
{
    if (code == CLD_EXITED)
        return status == 0 ? Error() : detail::exitStatus(static_cast<unsigned long>(status));
    std::string name = ::strsignal(status);
    if (!name.empty())
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return Error::make("signal: " + name);
}

void reap(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Polls the data pipe together with a wake-up pipe, because closing a descriptor does not reliably
// wake a thread blocked on it. Both descriptors and the flag are borrowed from the PosixChild, so
// a reader must not be used after its child object is gone.
class PosixPipeReader final : public PipeReader {
public:
    PosixPipeReader(int fd, int wakeFd, const std::atomic<bool>& closed)
        : fd_(fd), wakeFd_(wakeFd), closed_(closed)
    {
    }

    long read(char* buf, std::size_t n, Error& err) override
    {
        for (;;) {
            if (closed_.load()) {
                err = Error::make(detail::kFileAlreadyClosed);
                return -1;
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                err = Error::make("read |0: " + sysError(errno).text());
                return -1;
            }
            // Tested before the data, so closing wins over bytes still waiting. closed_ is set
            // before the wake-up end is closed, hence the next round is sure to see it.
            if (fds[1].revents != 0)
                continue; // closeReadEnds() ran: reported at the top of the loop
            if (fds[0].revents == 0)
                continue;
            // POLLHUP without data also leads here, and read then returns 0 for the end of the
            // stream.
            ssize_t got = ::read(fd_, buf, n);
            if (got > 0)
                return static_cast<long>(got);
            // After closeReadEnds() the same number may already stand for /dev/null, which reads
            // as 0 too; the flag tells that from a real end.
            if (got == 0)
                return closed_.load() ? (err = Error::make(detail::kFileAlreadyClosed), -1) : 0;
            if (errno == EINTR || errno == EAGAIN)
                continue;
            err = Error::make("read |0: " + sysError(errno).text());
            return -1;
        }
    }

private:
    int fd_;
    int wakeFd_;
    const std::atomic<bool>& closed_;
};

class PosixChild final : public Child {
public:
    PosixChild(std::string name, Args args, Window window)
        : name_(std::move(name)), args_(std::move(args)), window_(window)
    {
    }

    ~PosixChild() override
    {
        closeFd(outRead_);
        closeFd(outWrite_);
        closeFd(errRead_);
        closeFd(errWrite_);
        closeFd(wakeRead_);
        closeFd(wakeWrite_);
        if (pid_ <= 0)
            return;
        // hasExited() does not block, so destruction does not wait for a running child. The
        // detached thread gets its own copy of the pid because the object will be gone.
        if (hasExited()) {
            reap(pid_);
        } else {
            // Still running: someone must collect it later, or it stays a zombie.
            std::thread([pid = pid_] { reap(pid); }).detach();
        }
    }

    Error openStdoutPipe() override { return openPipe(outRead_, outWrite_, out_); }
    Error openStderrPipe() override { return openPipe(errRead_, errWrite_, err_); }

    Error start() override
    {
        if (pid_ > 0)
            return Error::make("exec: already started");
        LookupResult found = lookPath(name_);
        Error result = found.err;
        if (!result) {
            // Streams without a pipe go to /dev/null for a hidden child and stay with the parent's
            // descriptors for any other window choice; standard input has no pipe in either case.
            int fallback = window_ == Window::Hidden ? kNull : kInherit;
            int stdio[3] = {fallback, outWrite_ >= 0 ? outWrite_ : fallback,
                            errWrite_ >= 0 ? errWrite_ : fallback};
            pid_t pid = 0;
            result = spawn(found.path, name_, args_, stdio, true, pid);
            // After a failed lookup or spawn pid_ stays 0, so wait and kill answer "exec: not
            // started".
            if (!result)
                pid_ = pid;
        }
        // The child holds its own copies now; ours would keep the readers from seeing the end.
        closeFd(outWrite_);
        closeFd(errWrite_);
        return result;
    }

    PipeReader& stdoutPipe() override { return *out_; }
    PipeReader& stderrPipe() override { return *err_; }

    Error wait() override
    {
        if (pid_ <= 0)
            return Error::make("exec: not started");
        // The child is still waitable after the first call, but the stored result spares asking
        // the system again.
        if (waited_)
            return waitResult_;
        // Leave the child a zombie until the object goes: its pid (and process group) stays ours,
        // so terminate() and terminateTree() can never hit a reused pid.
        siginfo_t info {};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR)
                return sysError(errno);
        }
        {
            // The lock covers just the flag. Holding it during the blocking waitid above would
            // keep terminate() out until the child had ended by itself.
            std::lock_guard<std::mutex> lock(mu_);
            exited_ = true;
        }
        waited_ = true;
        waitResult_ = statusError(info.si_code, info.si_status);
        return waitResult_;
    }

    Error terminate() override { return kill(false); }
    Error terminateTree() override { return kill(true); }

    void closeReadEnds() override
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The exchange lets one call do the work; later ones return without touching the
        // descriptors.
        if (closed_.exchange(true))
            return;
        closeFd(wakeWrite_); // pollers see POLLHUP on the wake-up end
        // Swap /dev/null in under the same numbers: the pipes are released (writers get EPIPE)
        // while no descriptor number a reader might still use is freed for reuse.
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0)
            return;
        for (int fd : {outRead_, errRead_}) {
            if (fd >= 0)
                ::dup3(null, fd, O_CLOEXEC);
        }
        ::close(null);
    }

    // Reads both pipes to their end and waits for the child, all on this thread; once the
    // deadline has passed it ends the group itself. Both pipes must be open and the child started.
    void collectLimited(std::chrono::steady_clock::time_point deadline, LimitedOutput& out)
    {
        struct Stream {
            int fd;
            std::string* into;
        } streams[2] = {{outRead_, &out.bytes}, {errRead_, &out.errBytes}};
        // The child's end, where the kernel can tell it (Linux 5.3 and later); otherwise its
        // state is looked at every few milliseconds once both pipes have ended.
        int exitFd = -1;
#ifdef SYS_pidfd_open
        exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#endif
        char buf[8192];
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                out.timedOut = true;
                break;
            }
            pollfd fds[3];
            nfds_t n = 0;
            for (const Stream& s : streams) {
                if (s.fd >= 0)
                    fds[n++] = {s.fd, POLLIN, 0};
            }
            const bool reading = n > 0;
            if (!reading && exited()) {
                out.err = wait();
                break;
            }
            if (exitFd >= 0 && !reading)
                fds[n++] = {exitFd, POLLIN, 0};
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            int ms = static_cast<int>(std::min<long long>(left, reading || exitFd >= 0 ? 0x7fffffff : 5));
            if (::poll(n ? fds : nullptr, n, ms) < 0) {
                if (errno == EINTR)
                    continue;
                out.err = sysError(errno);
                kill(true);
                break;
            }
            for (nfds_t i = 0; reading && i < n; ++i) {
                if (fds[i].revents == 0)
                    continue;
                for (Stream& s : streams) {
                    if (s.fd != fds[i].fd)
                        continue;
                    // Data or the end; POLLHUP comes only once no writer is left.
                    ssize_t got = ::read(s.fd, buf, sizeof buf);
                    if (got > 0)
                        s.into->append(buf, static_cast<std::size_t>(got));
                    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                        s.fd = -1;
                }
            }
        }
        closeFd(exitFd);
        if (out.timedOut) {
            kill(true);
            // SIGKILL cannot be refused; still, a child stuck in the kernel is not waited for.
            for (int i = 0; i < 500 && !exited(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    bool exited()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return hasExited();
    }

    // One wake-up pipe serves both readers and is made with the first of them. A read end that is
    // already open makes a repeated call succeed without changing anything.
    Error openPipe(int& readEnd, int& writeEnd, std::unique_ptr<PosixPipeReader>& reader)
    {
        if (readEnd >= 0)
            return {};
        if (wakeRead_ < 0) {
            if (Error e = makePipe(wakeRead_, wakeWrite_))
                return e;
        }
        if (Error e = makePipe(readEnd, writeEnd))
            return e;
        reader = std::make_unique<PosixPipeReader>(readEnd, wakeRead_, closed_);
        return {};
    }

    // With WNOHANG, waitid also returns 0 when the child is still running; si_pid then stays 0, so
    // the pid comparison decides. WNOWAIT leaves the child to be reaped later.
    bool hasExited()
    {
        if (exited_)
            return true;
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            exited_ = true;
        return exited_;
    }

    Error kill(bool tree)
    {
        if (pid_ <= 0)
            return Error::make("exec: not started");
        std::lock_guard<std::mutex> lock(mu_);
        // Determined before signalling, since kill succeeds on a zombie too and could not show
        // that the child had already ended.
        bool finished = hasExited();
        if (tree) {
            // The group outlives its leader; the zombie leader keeps the group id ours.
            if (::kill(-pid_, SIGKILL) != 0 && errno != ESRCH && !finished)
                return sysError(errno);
        } else if (!finished && ::kill(pid_, SIGKILL) != 0) {
            return sysError(errno);
        }
        return finished ? Error::make(detail::kAlreadyFinished) : Error();
    }

    std::string name_;
    Args args_;
    Window window_;
    pid_t pid_ = 0;
    std::mutex mu_;
    bool exited_ = false; // guarded by mu_ once another thread may look
    bool waited_ = false;
    Error waitResult_;
    // -1 marks a descriptor that is not open.
    int outRead_ = -1, outWrite_ = -1, errRead_ = -1, errWrite_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    // Atomic because readers test it without taking mu_.
    std::atomic<bool> closed_ {false};
    std::unique_ptr<PosixPipeReader> out_, err_;
};

// Calls found(candidate) for each executable match in the absolute directories of pathList,
// in order, until it returns false.
template <typename F>
void forEachMatch(const std::string& name, std::string_view rest, F found)
{
    if (name.empty())
        return;
    while (true) {
        std::size_t colon = rest.find(':');
        // Without a colon substr takes all that is left, so the last entry is handled before the
        // loop ends. "/usr/bin::bin:/bin" leads to lookups in /usr/bin and /bin.
        std::string_view dir = rest.substr(0, colon);
        // Relative entries (and the empty one) would mean the working directory.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            candidate += '/';
            candidate += name;
            if (checkExecutable(candidate) == 0 && !found(candidate))
                return;
        }
        if (colon == std::string_view::npos)
            return;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

LookupResult lookPath(const std::string& name)
{
    // A name with a slash is checked as a path of its own and PATH is not consulted.
    if (name.find('/') != std::string::npos) {
        if (int e = checkExecutable(name))
            return {{}, Error::make("exec: \"" + name + "\": " + sysError(e).text())};
        return {name, {}};
    }
    // Starts as the not-found answer, which also stands when PATH is unset; the first match
    // replaces it and stops the search by returning false.
    LookupResult result {{}, detail::notFound(name)};
    if (const char* path = std::getenv("PATH")) {
        forEachMatch(name, path, [&](const std::string& candidate) {
            result = {candidate, {}};
            return false;
        });
    }
    return result;
}

std::vector<std::string> lookPathAll(const std::string& name, const std::string& pathList)
{
    std::vector<std::string> all;
    if (name.find('/') != std::string::npos)
        return all;
    forEachMatch(name, pathList, [&](const std::string& candidate) {
        all.push_back(candidate);
        return true;
    });
    return all;
}

namespace detail {

Output collect(const std::string& name, const Args& args, bool mergeStderr)
{
    Output out;
    LookupResult found = lookPath(name);
    if (found.err) {
        out.err = found.err;
        return out;
    }
    int readEnd = -1, writeEnd = -1;
    if ((out.err = makePipe(readEnd, writeEnd)))
        return out;
    int stdio[3] = {kNull, writeEnd, mergeStderr ? writeEnd : kNull};
    pid_t pid = 0;
    out.err = spawn(found.path, name, args, stdio, false, pid);
    // Our copy must be closed before reading starts, or the loop below would not see the end of
    // the stream.
    closeFd(writeEnd);
    if (out.err) {
        closeFd(readEnd);
        return out;
    }
    // Read until every holder of the write end (grandchildren too) has closed it.
    std::size_t used = 0;
    for (;;) {
        // Keeps at least 16384 bytes free for the read: the buffer starts at 65536, and with 50000
        // used it grows to 115536.
        if (out.bytes.size() - used < 16384)
            out.bytes.resize(used + 65536);
        ssize_t got = ::read(readEnd, out.bytes.data() + used, out.bytes.size() - used);
        if (got > 0) {
            used += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    // Cuts off the unused tail of the buffer.
    out.bytes.resize(used);
    closeFd(readEnd);
    // Waiting comes after reading, because a child stuck on a full pipe would not exit.
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0)
        out.err = sysError(errno);
    else if (WIFEXITED(status))
        out.err = statusError(CLD_EXITED, WEXITSTATUS(status));
    else
        out.err = statusError(CLD_KILLED, WTERMSIG(status));
    return out;
}

LimitedOutput runLimited(const std::string& name, const Args& args, std::chrono::milliseconds limit)
{
    LimitedOutput out;
    PosixChild child(name, args, Window::Hidden);
    if ((out.err = child.openStdoutPipe()) || (out.err = child.openStderrPipe()) || (out.err = child.start()))
        return out;
    child.collectLimited(std::chrono::steady_clock::now() + limit, out);
    return out;
}

} // namespace detail

Error startDetached(const std::string& name, const Args& args)
{
    LookupResult found = lookPath(name);
    if (found.err)
        return found.err;
    int stdio[3] = {kNull, kNull, kNull};
    pid_t pid = 0;
    if (Error e = spawn(found.path, name, args, stdio, false, pid))
        return e;
    // The caller gets no handle to wait on, so a thread collects the child when it exits and no
    // zombie remains.
    std::thread([pid] { reap(pid); }).detach();
    return {};
}

std::unique_ptr<Child> newChild(const std::string& name, const Args& args, Window window)
{
    return std::make_unique<PosixChild>(name, args, window);
}

} // namespace qv
