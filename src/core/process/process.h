#pragma once
// Every child program is started through this layer: one lookup rule, hidden windows,
// NUL/dev-null standard input, the same error texts on every platform.
#include "core/common/error.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qv {

using Args = std::vector<std::string>;

struct LookupResult {
    std::string path; // full path of the program found
    Error err;        // exec: "NAME": executable file not found in %PATH% ($PATH elsewhere)
};

// Looks `name` up in the directories of PATH (read at call time); on Windows each PATHEXT
// extension is tried for a name without one. The working directory is never searched.
LookupResult lookPath(const std::string& name);

// Every match of `name` in the directories of pathList (a PATH-style list), by lookPath's rules,
// in search order: at most one per directory, the one lookPath would take from it.
std::vector<std::string> lookPathAll(const std::string& name, const std::string& pathList);

struct Output {
    std::string bytes; // what was read, also on failure
    Error err;         // "exit status N", the system's start error, or the not-found text
};

// Hidden child, standard output and standard error on one shared pipe, read to its end, waited.
Output runHidden(const std::string& name, const Args& args);
// Hidden child, standard output alone (standard error discarded).
Output runHiddenStdout(const std::string& name, const Args& args);

struct LimitedOutput {
    std::string bytes;      // standard output, also on failure
    std::string errBytes;   // standard error
    Error err;              // as Output, or "timed out after N s"
    bool timedOut = false;  // the limit passed and the child's whole tree was ended
};

// Hidden child with a time limit: past it the child and everything it started are ended.
// The calling thread reads, waits and ends the child itself; no other thread is started.
// Safe to call from several threads at once.
LimitedOutput runHiddenLimited(const std::string& name, const Args& args, std::chrono::milliseconds limit);

// A child with its window shown, not waited for (the file manager).
Error startDetached(const std::string& name, const Args& args);

// One end of a pipe that the parent reads.
class PipeReader {
public:
    virtual ~PipeReader() = default;
    // Reads up to n bytes. Returns >0 bytes read, 0 at end of stream; on failure returns -1 and
    // sets err. After closeReadEnds() the read fails with an error containing "file already closed".
    virtual long read(char* buf, std::size_t n, Error& err) = 0;
};

// A child process prepared, then started: pipes are created one by one so that the caller can
// report which step failed. The child gets its own process tree (a job object on Windows,
// a process group on POSIX) so that terminateTree() can end everything it started.
class Child {
public:
    virtual ~Child() = default;
    virtual Error openStdoutPipe() = 0; // before start()
    virtual Error openStderrPipe() = 0; // before start()
    // Looks the program up and starts it; pipes not opened go to the null device.
    virtual Error start() = 0;
    virtual PipeReader& stdoutPipe() = 0; // valid after openStdoutPipe()
    virtual PipeReader& stderrPipe() = 0; // valid after openStderrPipe()
    // Waits for the child to exit; no error for status 0, else "exit status N" or the wait error.
    // Call from one thread only.
    virtual Error wait() = 0;
    // Ends the child alone (TerminateProcess / SIGKILL, exit code 1). A child that has already
    // exited: "os: process already finished". Safe while another thread is in wait().
    virtual Error terminate() = 0;
    // Ends the child and every process it started. Same errors as terminate(); what the child
    // started is ended even when the child itself has already exited.
    virtual Error terminateTree() = 0;
    // Closes the parent's read ends, waking readers blocked in read() (they then fail with an
    // error containing "file already closed"). Safe from another thread while a reader is blocked.
    virtual void closeReadEnds() = 0;
};

// Hidden: STARTF_USESHOWWINDOW + SW_HIDE. NewConsole: its own visible console (script actions).
enum class Window { Hidden, NewConsole };

std::unique_ptr<Child> newChild(const std::string& name, const Args& args, Window window);

// The command line CreateProcessW gets for argv (program first), by the quoting rules that
// CommandLineToArgvW and the C runtime undo. Plain text work, available on every platform.
std::string windowsCommandLine(const Args& argv);

} // namespace qv
