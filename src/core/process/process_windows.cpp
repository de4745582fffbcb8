/*
 * Finds programs along PATH and PATHEXT, starts them with a narrow set of inherited handles, and
 * reads their output through pipes. Each start goes through lookPath and then createProcess,
 * whether the caller wants all output at once, output within a time limit, a detached window or a
 * Child to steer. A Child opens its pipes first, is then started inside a job object, and is
 * waited for or ended afterwards. The parent's copies of the write ends are closed right after the
 * start, because a reader sees the end of a pipe once the last writer is gone.
 */
#include "core/process/process_internal.h"
#include "core/system/winstr.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cwctype>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {

namespace detail {

Error notFound(const std::string& name)
{
    return Error::make("exec: \"" + name + "\": executable file not found in %PATH%");
}

} // namespace detail

namespace {

Error sysError(DWORD code)
{
    return Error::make(winErrorText(code));
}

// The sizing call counts the terminating null and the second call does not, so the last resize
// drops it. An unset variable and an empty one both come back empty.
std::wstring envVar(const wchar_t* name)
{
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return {};
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    return v;
}

// Accepts null and INVALID_HANDLE_VALUE and leaves the variable null, so cleanup paths can call it
// again on the same handle.
void closeHandle(HANDLE& h)
{
    if (h && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    h = nullptr;
}

bool isFile(const std::wstring& path)
{
    DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Entries become lower case with a leading dot: "EXE;;.CMD" gives .exe and .cmd. Their order is
// kept, since it decides which file wins within a directory.
std::vector<std::wstring> pathExts()
{
    std::vector<std::wstring> exts;
    std::wstring list = envVar(L"PATHEXT");
    std::size_t start = 0;
    while (start <= list.size()) {
        // For the last entry find gives npos, which min turns into the list's size; start then
        // moves past it and ends the loop.
        std::size_t end = std::min(list.find(L';', start), list.size());
        std::wstring e = list.substr(start, end - start);
        if (!e.empty()) {
            std::transform(e.begin(), e.end(), e.begin(), [](wchar_t c) { return std::towlower(c); });
            exts.push_back(e.front() == L'.' ? e : L"." + e);
        }
        start = end + 1;
    }
    if (exts.empty())
        exts = {L".com", L".exe", L".bat", L".cmd"};
    return exts;
}

// The last dot counts only when no separator follows it: C:\a.b\tool has no extension,
// C:\a\tool.exe has one.
bool hasExt(const std::wstring& file)
{
    std::size_t i = file.find_last_of(L":\\/.");
    return i != std::wstring::npos && file[i] == L'.';
}

std::optional<std::wstring> findExecutable(const std::wstring& file, const std::vector<std::wstring>& exts)
{
    // A name that already has an extension is tried as it is, then with each one appended.
    if (hasExt(file) && isFile(file))
        return file;
    // A file without an extension is not taken as it stands: a plain npm next to npm.cmd is passed
    // over and npm.cmd is found.
    for (const std::wstring& e : exts) {
        if (isFile(file + e))
            return file + e;
    }
    return std::nullopt;
}

// Accepts \\server\share and C:\dir. C:dir and \dir are refused, as they depend on the current
// directory or drive.
bool isAbsoluteDir(const std::wstring& d)
{
    if (d.size() >= 2 && (d[0] == L'\\' || d[0] == L'/') && (d[1] == L'\\' || d[1] == L'/'))
        return true;
    return d.size() >= 3 && std::iswalpha(d[0]) && d[1] == L':' && (d[2] == L'\\' || d[2] == L'/');
}

// PATH entries; a quoted stretch may hold ';'.
std::vector<std::wstring> splitPathList(const std::wstring& list)
{
    std::vector<std::wstring> dirs;
    std::wstring cur;
    bool quoted = false;
    for (wchar_t c : list) {
        // The quotes themselves are dropped: "C:\a;b";D:\c gives C:\a;b and D:\c. An empty list
        // gives one empty entry, which isAbsoluteDir turns away.
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L';' && !quoted) {
            dirs.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    dirs.push_back(cur);
    return dirs;
}

void ensureErrorMode()
{
    // Inherited by every child: a crashing child ends without an error dialog.
    static std::once_flag once;
    std::call_once(once, [] { SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); });
}

// One inheritable handle, open for both reading and writing, can serve as input and as output.
// Failure gives null rather than INVALID_HANDLE_VALUE, which is what the callers test for.
HANDLE openNul()
{
    SECURITY_ATTRIBUTES sa {sizeof(sa), nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Borrows args and stdio: both must stay alive until createProcess returns, and the caller still
// closes the stdio handles.
struct Launch {
    const Args* args = nullptr;
    std::string path; // from lookPath
    const HANDLE* stdio = nullptr; // three inheritable handles, or none
    bool hide = false;
    DWORD flags = 0;
};

// On success the caller owns both handles in pi, and must resume the thread itself if it asked for
// CREATE_SUSPENDED.
Error createProcess(const Launch& l, PROCESS_INFORMATION& pi)
{
    ensureErrorMode();
    // The found path goes first on the command line too: cmd.exe, which runs .cmd/.bat files,
    // would otherwise search the working directory for the bare name.
    Args argv;
    argv.reserve(l.args->size() + 1);
    argv.push_back(l.path);
    argv.insert(argv.end(), l.args->begin(), l.args->end());
    std::wstring cmdLine = widen(windowsCommandLine(argv));
    std::wstring app = widen(l.path);

    STARTUPINFOEXW si {};
    si.StartupInfo.cb = sizeof(si);
    if (l.hide) {
        si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        si.StartupInfo.wShowWindow = SW_HIDE;
    }
    std::vector<HANDLE> inherit;
    if (l.stdio) {
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = l.stdio[0];
        si.StartupInfo.hStdOutput = l.stdio[1];
        si.StartupInfo.hStdError = l.stdio[2];
        for (int i = 0; i < 3; ++i) {
            // CreateProcessW rejects a handle list with duplicates, and one handle often serves
            // several streams: collect passes the same write end twice when it merges standard
            // error.
            if (std::find(inherit.begin(), inherit.end(), l.stdio[i]) == inherit.end())
                inherit.push_back(l.stdio[i]);
        }
    }
    // Only the listed handles reach the child, so two children started at the same moment
    // never hold each other's pipes open.
    std::vector<char> attrBuf;
    LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
    DWORD flags = l.flags | CREATE_UNICODE_ENVIRONMENT;
    if (!inherit.empty()) {
        SIZE_T size = 0;
        // This call is expected to fail; it only reports how many bytes the list needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attrBuf.resize(size);
        attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
        if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size))
            return sysError(GetLastError());
        // The list keeps a pointer to inherit's storage, not a copy, so the vector must not change
        // or go away before the list is deleted.
        if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                       inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DWORD e = GetLastError();
            DeleteProcThreadAttributeList(attrs);
            return sysError(e);
        }
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    // Inheritance has to be on for the handle list to work; without stdio it is off and the child
    // inherits no handles. The command line is passed as a writable buffer because CreateProcessW
    // may modify it.
    BOOL ok = CreateProcessW(app.c_str(), cmdLine.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE,
                             flags, nullptr, nullptr, &si.StartupInfo, &pi);
    // Read before the attribute list is deleted, since that call could overwrite the last error.
    DWORD e = GetLastError();
    if (attrs)
        DeleteProcThreadAttributeList(attrs);
    return ok ? Error() : sysError(e);
}

// A pipe whose read end supports overlapped reads, so closeReadEnds() can wake a blocked reader.
Error makeOverlappedPipe(HANDLE& readEnd, HANDLE& writeEnd)
{
    static std::atomic<unsigned long> counter {0};
    // CreatePipe cannot make overlapped pipes, so a named one is used. Process id, counter and
    // tick count keep names apart, and FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the
    // name exists already.
    std::wstring name = L"\\\\.\\pipe\\quorvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
    readEnd = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                               65536, 65536, 0, nullptr);
    if (readEnd == INVALID_HANDLE_VALUE) {
        readEnd = nullptr;
        return sysError(GetLastError());
    }
    SECURITY_ATTRIBUTES sa {sizeof(sa), nullptr, TRUE};
    // The write end is inheritable and opened without the overlapped flag, because programs expect
    // plain synchronous standard output. The read end was created without security attributes and
    // so stays with the parent.
    writeEnd = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writeEnd == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        writeEnd = nullptr;
        closeHandle(readEnd);
        return sysError(e);
    }
    return {};
}

// Reads one pipe in either of two ways: read() blocks until data, the end or closeReadEnds(),
// while begin(), finish() and cancel() let collectLimited wait on several pipes at once. Both ways
// use event_, so one read at a time may be under way. The reader owns the pipe handle and event_;
// closedEvent_ belongs to the WinChild and must outlive it.
class WinPipeReader final : public PipeReader {
public:
    WinPipeReader(HANDLE h, HANDLE closedEvent) : h_(h), closedEvent_(closedEvent)
    {
        // Manual-reset, as overlapped reads need: a wait that sees it signalled does not use the
        // signal up. Each new read resets it.
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~WinPipeReader() override
    {
        closeHandle(h_);
        closeHandle(event_);
    }

    long read(char* buf, std::size_t n, Error& err) override
    {
        for (;;) {
            // Checked before each read, so data still in the pipe is not delivered once the ends
            // were closed.
            if (!h_ || WaitForSingleObject(closedEvent_, 0) == WAIT_OBJECT_0)
                return closed(err);
            OVERLAPPED ov {};
            ov.hEvent = event_;
            ResetEvent(event_);
            // The cap keeps a large size_t within a DWORD; the caller simply gets fewer bytes than
            // it asked for.
            DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
            if (!ReadFile(h_, buf, want, nullptr, &ov)) {
                DWORD e = GetLastError();
                if (e == ERROR_BROKEN_PIPE)
                    return 0;
                if (e != ERROR_IO_PENDING) {
                    err = Error::make("read |0: " + sysError(e).text());
                    return -1;
                }
                HANDLE waits[2] = {event_, closedEvent_};
                // With both events signalled the lower index is returned, so a read that has
                // completed is still delivered before the closing is reported.
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIoEx(h_, &ov);
                    DWORD ignored = 0;
                    // Cancelling is only a request. Until the read is really over the system may
                    // still write to buf and to ov on this stack, so returning earlier would
                    // corrupt memory.
                    GetOverlappedResult(h_, &ov, &ignored, TRUE);
                    return closed(err);
                }
            }
            DWORD got = 0;
            if (!GetOverlappedResult(h_, &ov, &got, TRUE)) {
                DWORD e = GetLastError();
                if (e == ERROR_BROKEN_PIPE)
                    return 0;
                err = Error::make("read |0: " + sysError(e).text());
                return -1;
            }
            if (got > 0)
                return static_cast<long>(got);
            // A zero-byte write by the child is not the end of the stream.
        }
    }

    // Reads driven by a caller that waits on event() itself, beside other handles.
    enum class Step { Ready, Pending, End }; // Ready: the next read may be started at once

    // Starts a read; what comes at once is appended.
    Step begin(std::string& into)
    {
        // closed() leaves the handle null.
        if (!h_)
            return Step::End;
        // ov_ and buf_ are members because a pending read goes on using them after this function
        // has returned.
        ov_ = {};
        ov_.hEvent = event_;
        ResetEvent(event_);
        // Even a read that succeeds at once gets its byte count through finish().
        if (ReadFile(h_, buf_.data(), static_cast<DWORD>(buf_.size()), nullptr, &ov_))
            return finish(into, false);
        // ERROR_BROKEN_PIPE: every writer is gone; any other failure ends the stream as well.
        return GetLastError() == ERROR_IO_PENDING ? Step::Pending : Step::End;
    }

    // After event() was signalled, or with wait to block until the read is over.
    Step finish(std::string& into, bool wait)
    {
        DWORD got = 0;
        // Without wait, an unfinished read stays Pending and the caller goes back to waiting on
        // event().
        if (!GetOverlappedResult(h_, &ov_, &got, wait ? TRUE : FALSE))
            return GetLastError() == ERROR_IO_INCOMPLETE ? Step::Pending : Step::End;
        into.append(buf_.data(), got); // a zero-byte write by the child is not the end
        return Step::Ready;
    }

    // Cancels a pending read, keeping what it had already brought.
    void cancel(std::string& into)
    {
        CancelIoEx(h_, &ov_);
        // Blocks until the system has let go of ov_ and buf_. If the read completed before the
        // cancel took effect, its bytes are appended.
        finish(into, true);
    }

    HANDLE event() const { return event_; }

private:
    long closed(Error& err)
    {
        closeHandle(h_); // only this reader's thread uses the handle
        err = Error::make(detail::kFileAlreadyClosed);
        return -1;
    }

    HANDLE h_;
    // Shared by both readers of a child; once set it is never reset.
    HANDLE closedEvent_;
    HANDLE event_ = nullptr;
    OVERLAPPED ov_ {};
    std::array<char, 8192> buf_ {};
};

// Runs one child through its life: open pipes, start(), then wait() or one of the terminate calls.
// process_ being non-null means the child was started, and it stays open until destruction so that
// other threads can use it during a wait. job_ holds the process tree, or is null when no job
// could be used, and ending the tree then falls back to ending the child alone.
class WinChild final : public Child {
public:
    WinChild(std::string name, Args args, Window window)
        : name_(std::move(name)), args_(std::move(args)), window_(window)
    {
        // Manual-reset, so a single SetEvent wakes the readers of both pipes and stays visible to
        // later reads.
        closedEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }

    ~WinChild() override
    {
        // The readers go before closedEvent_, which they refer to. The job has no kill-on-close
        // limit, so closing its handle leaves a running child alive.
        out_.reset();
        err_.reset();
        closeHandle(outWrite_);
        closeHandle(errWrite_);
        closeHandle(process_);
        closeHandle(job_);
        closeHandle(closedEvent_);
    }

    Error openStdoutPipe() override { return openPipe(outWrite_, out_); }
    Error openStderrPipe() override { return openPipe(errWrite_, err_); }

    Error start() override
    {
        if (process_)
            return Error::make("exec: already started");
        Error result;
        LookupResult found = lookPath(name_);
        if (found.err)
            result = found.err;
        HANDLE nul = nullptr;
        // A hidden child always gets all three streams. One with its own console and no pipes gets
        // none from here and uses that console.
        bool redirect = window_ == Window::Hidden || outWrite_ || errWrite_;
        if (!result && redirect && !(nul = openNul()))
            result = sysError(GetLastError());
        if (!result) {
            HANDLE stdio[3] = {nul, outWrite_ ? outWrite_ : nul, errWrite_ ? errWrite_ : nul};
            Launch l;
            l.args = &args_;
            l.path = found.path;
            l.stdio = redirect ? stdio : nullptr;
            l.hide = window_ == Window::Hidden;
            // Suspended until it is in its job, so nothing it starts can escape the job.
            l.flags = CREATE_SUSPENDED | (window_ == Window::NewConsole ? CREATE_NEW_CONSOLE : 0);
            // A failure here is not an error: job_ stays null and the child runs without a job.
            job_ = CreateJobObjectW(nullptr, nullptr);
            PROCESS_INFORMATION pi {};
            result = createProcess(l, pi);
            if (!result) {
                if (job_ && !AssignProcessToJobObject(job_, pi.hProcess))
                    closeHandle(job_); // e.g. a parent job that forbids nesting: end the process alone
                ResumeThread(pi.hThread);
                CloseHandle(pi.hThread);
                // Set only after the child has been resumed, so a failed start leaves the object
                // in the "not started" state.
                process_ = pi.hProcess;
            } else {
                closeHandle(job_);
            }
        }
        // The child holds its own copies now; ours would keep ReadFile from seeing the end.
        closeHandle(nul);
        // Done after a failed start as well, so that a reader of an opened pipe meets the end
        // instead of blocking.
        closeHandle(outWrite_);
        closeHandle(errWrite_);
        return result;
    }

    PipeReader& stdoutPipe() override { return *out_; }
    PipeReader& stderrPipe() override { return *err_; }

    Error wait() override
    {
        if (!process_)
            return Error::make("exec: not started");
        // mu_ is not taken here: holding it through an endless wait would keep terminate() from
        // ever ending the child. The handle stays signalled after exit, so a repeated call returns
        // the same status.
        if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0)
            return sysError(GetLastError());
        DWORD code = 0;
        if (!GetExitCodeProcess(process_, &code))
            return sysError(GetLastError());
        return code == 0 ? Error() : detail::exitStatus(code);
    }

    Error terminate() override
    {
        if (!process_)
            return Error::make("exec: not started");
        std::lock_guard<std::mutex> lock(mu_);
        if (hasExited())
            return Error::make(detail::kAlreadyFinished);
        if (!TerminateProcess(process_, 1)) {
            DWORD e = GetLastError();
            // The child may exit between the check and the call, which then fails; a second look
            // tells that case from a real error.
            return hasExited() ? Error::make(detail::kAlreadyFinished) : sysError(e);
        }
        return {};
    }

    Error terminateTree() override
    {
        if (!process_)
            return Error::make("exec: not started");
        // Must come before the lock, because terminate() takes mu_ itself and a std::mutex cannot
        // be locked twice by one thread.
        if (!job_)
            return terminate();
        std::lock_guard<std::mutex> lock(mu_);
        // What the child started may outlive it; the job still ends it.
        bool finished = hasExited();
        // When the child has already gone, a failure to end the job is ignored and "already
        // finished" is reported.
        if (!TerminateJobObject(job_, 1) && !finished)
            return sysError(GetLastError());
        return finished ? Error::make(detail::kAlreadyFinished) : Error();
    }

    // Only signals. The handle itself is closed in closed() by the reading thread, so it cannot
    // vanish under a running ReadFile.
    void closeReadEnds() override { SetEvent(closedEvent_); }

    // Reads both pipes to their end and waits for the child, all on this thread; once the
    // deadline has passed it ends the tree itself. Both pipes must be open and the child started.
    void collectLimited(std::chrono::steady_clock::time_point deadline, LimitedOutput& out)
    {
        using Step = WinPipeReader::Step;
        // A stream alternates between Ready (start a read) and Pending (wait on its event) until
        // End, after which it is left out of the loop.
        struct Stream {
            WinPipeReader* pipe;
            std::string* into;
            Step step = Step::Ready;
        } streams[2] = {{out_.get(), &out.bytes}, {err_.get(), &out.errBytes}};
        bool exited = false;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                out.timedOut = true;
                break;
            }
            bool flowing = false;
            for (Stream& s : streams) {
                if (s.step == Step::Ready)
                    s.step = s.pipe->begin(*s.into);
                // Ready right after begin() means data came at once and there may be more.
                flowing = flowing || s.step == Step::Ready;
            }
            HANDLE waits[3];
            // owners[i] names the stream behind waits[i]; null stands for the process.
            Stream* owners[3];
            DWORD n = 0;
            for (Stream& s : streams) {
                if (s.step == Step::Pending) {
                    owners[n] = &s;
                    waits[n++] = s.pipe->event();
                }
            }
            // An exited process stays signalled, so keeping it in the list would end each later
            // wait at once and spin. Its exit alone does not end the loop, as a grandchild may
            // still hold a pipe open.
            if (!exited) {
                owners[n] = nullptr;
                waits[n++] = process_;
            }
            if (n == 0 && !flowing)
                break; // both pipes at their end, the child gone
            if (n == 0)
                continue;
            // A pipe that keeps data coming is read on the next turn; the deadline still counts.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            // The remaining time is rounded up: 0.4 ms gives a wait of 1 ms, where 0 would spin
            // until the deadline. The cap fits a DWORD and stays below INFINITE.
            DWORD ms = flowing ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));
            DWORD w = WaitForMultipleObjects(n, waits, FALSE, ms);
            // No verdict here: the top of the loop compares the clock with the deadline.
            if (w == WAIT_TIMEOUT)
                continue;
            // WAIT_FAILED is the largest DWORD value, so this test catches it.
            if (w >= WAIT_OBJECT_0 + n) {
                out.err = sysError(GetLastError());
                terminateTree();
                break;
            }
            if (Stream* s = owners[w - WAIT_OBJECT_0])
                s->step = s->pipe->finish(*s->into, false);
            else
                exited = true;
        }
        if (out.timedOut)
            terminateTree();
        // No read may stay pending past this point, since its buffer lives in a reader that is
        // destroyed with the child.
        for (Stream& s : streams) {
            if (s.step == Step::Pending)
                s.pipe->cancel(*s.into);
        }
        if (out.timedOut || out.err) {
            // Ended a moment ago; a child that cannot be ended is not waited for.
            WaitForSingleObject(process_, 5000);
            return;
        }
        // The loop ended with the process seen as gone, so this returns at once with its exit
        // status.
        out.err = wait();
    }

private:
    Error openPipe(HANDLE& writeEnd, std::unique_ptr<WinPipeReader>& reader)
    {
        // A second call for the same stream keeps the first pipe and reports success.
        if (reader)
            return {};
        HANDLE readEnd = nullptr;
        if (Error e = makeOverlappedPipe(readEnd, writeEnd))
            return e;
        // The reader takes over readEnd and closes it; the write end stays here until start().
        reader = std::make_unique<WinPipeReader>(readEnd, closedEvent_);
        return {};
    }

    bool hasExited() { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

    std::string name_;
    Args args_;
    Window window_;
    // Keeps the exit check and the ending that follows it together when several threads terminate
    // the child.
    std::mutex mu_;
    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    HANDLE closedEvent_ = nullptr;
    HANDLE outWrite_ = nullptr;
    HANDLE errWrite_ = nullptr;
    std::unique_ptr<WinPipeReader> out_, err_;
};

// Calls found(candidate) for each executable match in the absolute directories of pathList,
// in order, until it returns false.
template <typename F>
void forEachMatch(const std::wstring& file, const std::wstring& pathList, const std::vector<std::wstring>& exts,
                  F found)
{
    // With an empty name the loop would try files such as C:\bin\.exe.
    if (file.empty())
        return;
    for (const std::wstring& dir : splitPathList(pathList)) {
        // Relative entries would mean the working directory.
        if (!isAbsoluteDir(dir))
            continue;
        std::wstring base = dir;
        if (base.back() != L'\\' && base.back() != L'/')
            base += L'\\';
        if (auto match = findExecutable(base + file, exts); match && !found(*match))
            return;
    }
}

} // namespace

LookupResult lookPath(const std::string& name)
{
    std::vector<std::wstring> exts = pathExts();
    std::wstring file = widen(name);
    // A name holding a separator or colon bypasses PATH, so bin\tool is resolved against the
    // working directory, still with the extension rules.
    if (file.find_first_of(L":\\/") != std::wstring::npos) {
        if (auto found = findExecutable(file, exts))
            return {narrow(*found), {}};
        return {{}, Error::make("exec: \"" + name + "\": file does not exist")};
    }
    // Starts as the not-found answer; the first match replaces it, and returning false stops the
    // search.
    LookupResult result {{}, detail::notFound(name)};
    forEachMatch(file, envVar(L"PATH"), exts, [&](const std::wstring& match) {
        result = {narrow(match), {}};
        return false;
    });
    return result;
}

std::vector<std::string> lookPathAll(const std::string& name, const std::string& pathList)
{
    std::vector<std::string> all;
    std::wstring file = widen(name);
    // A name with a path in it has no place in a directory search, so the answer is empty.
    if (file.find_first_of(L":\\/") != std::wstring::npos)
        return all;
    forEachMatch(file, widen(pathList), pathExts(), [&](const std::wstring& match) {
        // Returning true goes on to the next directory. A directory listed twice yields its match
        // twice.
        all.push_back(narrow(match));
        return true;
    });
    return all;
}

namespace detail {

// Runs a child to its end with no time limit, so it blocks as long as the child, or a process that
// inherited the pipe, keeps the write end open.
Output collect(const std::string& name, const Args& args, bool mergeStderr)
{
    Output out;
    LookupResult found = lookPath(name);
    if (found.err) {
        out.err = found.err;
        return out;
    }
    SECURITY_ATTRIBUTES sa {sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        out.err = sysError(GetLastError());
        return out;
    }
    // CreatePipe made both ends inheritable through sa; the read end is for the parent alone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = openNul();
    if (!nul) {
        out.err = sysError(GetLastError());
        closeHandle(readEnd);
        closeHandle(writeEnd);
        return out;
    }
    HANDLE stdio[3] = {nul, writeEnd, mergeStderr ? writeEnd : nul};
    Launch l;
    l.args = &args;
    l.path = found.path;
    l.stdio = stdio;
    l.hide = true;
    PROCESS_INFORMATION pi {};
    out.err = createProcess(l, pi);
    closeHandle(nul);
    // Has to happen before the read loop: with this copy open, ReadFile would never report the end
    // and the loop would hang.
    closeHandle(writeEnd);
    if (out.err) {
        closeHandle(readEnd);
        return out;
    }
    CloseHandle(pi.hThread);
    // Read until every holder of the write end (grandchildren too) has closed it.
    std::size_t used = 0;
    for (;;) {
        // Keeps at least 16384 bytes free for each read. After 50000 bytes of the first 65536,
        // 15536 are left, so the buffer grows to 115536.
        if (out.bytes.size() - used < 16384)
            out.bytes.resize(used + 65536);
        DWORD got = 0;
        if (!ReadFile(readEnd, out.bytes.data() + used, static_cast<DWORD>(out.bytes.size() - used), &got,
                      nullptr))
            break; // ERROR_BROKEN_PIPE: every writer is gone
        // May add 0 after an empty write by the child; the loop simply reads again.
        used += got;
    }
    out.bytes.resize(used);
    closeHandle(readEnd);
    DWORD code = 0;
    // Waiting comes after reading: a child blocked on a full pipe would never exit if it were
    // waited for first.
    if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &code))
        out.err = sysError(GetLastError());
    else if (code != 0)
        out.err = exitStatus(code);
    CloseHandle(pi.hProcess);
    return out;
}

LimitedOutput runLimited(const std::string& name, const Args& args, std::chrono::milliseconds limit)
{
    LimitedOutput out;
    WinChild child(name, args, Window::Hidden);
    // Stops at the first step that fails and keeps its error; the destructor of child releases
    // what was opened.
    if ((out.err = child.openStdoutPipe()) || (out.err = child.openStderrPipe()) || (out.err = child.start()))
        return out;
    // The limit counts from here, so lookup and process creation are not part of it.
    child.collectLimited(std::chrono::steady_clock::now() + limit, out);
    return out;
}

} // namespace detail

Error startDetached(const std::string& name, const Args& args)
{
    LookupResult found = lookPath(name);
    if (found.err)
        return found.err;
    // stdio stays null and hide false, so the child inherits no handles and its window is not
    // suppressed.
    Launch l;
    l.args = &args;
    l.path = found.path;
    PROCESS_INFORMATION pi {};
    if (Error e = createProcess(l, pi))
        return e;
    // Closing these handles does not end the process; it only gives up the means to wait for it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

// Nothing is looked up or started yet; an unknown name shows up as the error of start().
std::unique_ptr<Child> newChild(const std::string& name, const Args& args, Window window)
{
    return std::make_unique<WinChild>(name, args, window);
}

} // namespace qv
