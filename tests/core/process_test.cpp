/*
 * Exercises the process layer against real helper programs: finding a name on PATH, quoting a
 * command line, running with captured output, running under a time limit, and driving a child by
 * hand. Expected text is rebuilt in the test and compared byte for byte with what the helper
 * printed, so lost, reordered or extra bytes all show. A hand-driven child follows one order: its
 * pipes are opened before start() and read only after it. Errors convert to true on failure, which
 * is why success is asserted with ASSERT_FALSE or EXPECT_FALSE. Branches on _WIN32 select the
 * checks whose texts or system calls differ by platform.
 */
#include "cpu_load.h"
#include "proc_fixture.h"

#include "core/process/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace qvtest;
using qv::Args;

namespace {

std::string childtool()
{
    return helperExe("childtool").string();
}

// Collects bytes until a read returns zero or less. The error object is fresh for each pass, so
// errOut receives the outcome of the last read alone: empty after a normal end of the pipe, set
// when the read failed.
std::string readAll(qv::PipeReader& r, qv::Error* errOut = nullptr)
{
    std::string all;
    char buf[4096];
    for (;;) {
        qv::Error err;
        long n = r.read(buf, sizeof buf, err);
        if (n > 0) {
            all.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (errOut)
            *errOut = err;
        return all;
    }
}

// Takes one byte at a time so that nothing beyond the newline leaves the pipe, because callers go
// on to read the rest with readAll. If the pipe ends first, the partial line is returned, so
// callers check its prefix before using it.
std::string readLine(qv::PipeReader& r)
{
    std::string line;
    char c;
    qv::Error err;
    while (r.read(&c, 1, err) == 1 && c != '\n')
        line += c;
    return line;
}

// The byte count in front keeps empty arguments and arguments with spaces distinct. For example,
// {"x", ""} becomes "1:x" and "0:" on two lines. Non-ASCII text counts its encoded bytes, not its
// characters.
std::string expectedArgs(const Args& args)
{
    std::string out;
    for (const std::string& a : args)
        out += std::to_string(a.size()) + ":" + a + "\n";
    return out;
}

// True once the process with this id has ended (a zombie counts as ended).
bool processGone(long pid)
{
    // An ended process may take a moment to disappear, so the state is polled: 1000 rounds of
    // about 10 ms give up after roughly ten seconds.
    for (int i = 0; i < 1000; ++i) {
#ifdef _WIN32
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
        if (!h)
            return true;
        // The wait doubles as the pause between rounds, which is why this branch needs no sleep.
        DWORD w = WaitForSingleObject(h, 10);
        CloseHandle(h);
        if (w == WAIT_OBJECT_0)
            return true;
#else
        // Signal 0 delivers nothing and only tests whether the id exists. ESRCH has to be checked
        // because kill also fails for a process that exists but may not be signalled.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return true;
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // The state letter follows the program name, which is in parentheses and may itself
        // contain spaces or parentheses. Searching from the end handles this: in "12 (a) b) Z 1"
        // the last ')' is followed by a space and then the Z. An unreadable file gives an empty
        // string and simply leads to another round.
        std::size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
    }
    return false;
}

#ifdef _WIN32
// Starts with the closing quote of the program name, so callers write the opening part and the
// name, then append this.
const char* kNotFoundSuffix = "\": executable file not found in %PATH%";
#else
const char* kNotFoundSuffix = "\": executable file not found in $PATH";
#endif

} // namespace

// ---------------------------------------------------------------- lookup

TEST(Lookup, NotFoundTextFromEveryWayOfStarting)
{
    // With a single empty directory as PATH, the result does not depend on what is installed on
    // the machine.
    TempDir empty;
    EnvGuard path("PATH", empty.str());
    const std::string expected = std::string("exec: \"qv-no-such-program") + kNotFoundSuffix;

    EXPECT_EQ(qv::lookPath("qv-no-such-program").err.text(), expected);
    EXPECT_EQ(qv::runHidden("qv-no-such-program", {"--version"}).err.text(), expected);
    EXPECT_EQ(qv::runHiddenStdout("qv-no-such-program", {}).err.text(), expected);
    EXPECT_EQ(qv::startDetached("qv-no-such-program", {}).text(), expected);
    auto child = qv::newChild("qv-no-such-program", {}, qv::Window::Hidden);
    // Opening a pipe succeeds even for a program that cannot be found; the lookup error is
    // reported by start().
    ASSERT_FALSE(child->openStdoutPipe());
    EXPECT_EQ(child->start().text(), expected);
}

TEST(Lookup, SearchesPathButNeverTheWorkingDirectory)
{
    TempDir here, elsewhere;
    fs::copy_file(childtool(), here.path() / (std::string("onlyhere") + kExe));
    fs::path oldCwd = fs::current_path();
    fs::current_path(here.path());
    // Declared after the two temporary directories, so it is destroyed before them and the process
    // has left the directory by the time its TempDir goes. As a destructor it also runs when an
    // ASSERT returns early.
    struct Restore {
        fs::path p;
        ~Restore() { fs::current_path(p); }
    } restore {oldCwd};

    const std::string missing = std::string("exec: \"onlyhere") + kNotFoundSuffix;
    {
        EnvGuard path("PATH", elsewhere.str());
        EXPECT_EQ(qv::lookPath("onlyhere").err.text(), missing);
        EXPECT_EQ(qv::runHidden("onlyhere", {"exit", "0"}).err.text(), missing);
    }
    {
        // Relative and empty entries would mean the working directory too.
        EnvGuard path("PATH", std::string(".") + kPathListSep + kPathListSep + elsewhere.str());
        // With ':' as separator, PATH here is ".::" followed by the other directory: a dot entry,
        // then an empty one between the two separators. The file lies in the working directory, so
        // honouring either entry would find it.
        EXPECT_EQ(qv::lookPath("onlyhere").err.text(), missing);
    }
    {
        // PATH is read at call time.
        EnvGuard path("PATH", elsewhere.str() + kPathListSep + here.str());
        qv::LookupResult found = qv::lookPath("onlyhere");
        ASSERT_FALSE(found.err) << found.err.text();
        // Compares the identity of the files rather than the path text, so a different spelling of
        // the same temporary directory does not matter.
        EXPECT_TRUE(fs::equivalent(found.path, here.path() / (std::string("onlyhere") + kExe)));
        qv::Output out = qv::runHidden("onlyhere", {"exit", "0", "ran"});
        EXPECT_FALSE(out.err) << out.err.text();
        EXPECT_EQ(out.bytes, "ran\n");
    }
}

#ifdef _WIN32
TEST(Lookup, PathextFindsCommandScripts)
{
    TempDir dir;
    writeFile(dir.path() / "quorvane.cmd", "@echo Quorvane 2.5.0 (abc1234)\r\n");
    writeFile(dir.path() / "both.bat", "@echo bat\r\n");
    writeFile(dir.path() / "both.cmd", "@echo cmd\r\n");
    writeFile(dir.path() / "fails.cmd", "@echo failing\r\n@exit /b 3\r\n");
    EnvGuard path("PATH", dir.str());

    // The order of PATHEXT decides between files that share a stem: "both" gives both.bat when
    // .BAT comes first and both.cmd when .CMD does. The last row shows that a name already
    // carrying its extension is found even if PATHEXT does not list that extension.
    struct Case {
        const char* pathext;
        const char* name;
        const char* found; // file name expected, or nullptr for not found
    } cases[] = {
        {".COM;.EXE;.BAT;.CMD", "quorvane", "quorvane.cmd"},
        {".COM;.EXE;.BAT;.CMD", "both", "both.bat"},
        {".CMD;.BAT", "both", "both.cmd"},
        {"cmd", "quorvane", "quorvane.cmd"}, // an entry without its dot still counts
        {".COM;.EXE", "quorvane", nullptr},
        {".COM;.EXE", "quorvane.cmd", "quorvane.cmd"},
    };
    for (const Case& c : cases) {
        EnvGuard ext("PATHEXT", std::string(c.pathext));
        qv::LookupResult r = qv::lookPath(c.name);
        if (c.found) {
            ASSERT_FALSE(r.err) << c.pathext << " " << c.name << ": " << r.err.text();
            EXPECT_EQ(fs::path(r.path).filename().string(), c.found) << c.pathext << " " << c.name;
        } else {
            EXPECT_EQ(r.err.text(), std::string("exec: \"") + c.name + kNotFoundSuffix);
        }
    }

    // The guard inside the loop ended with its last round, so PATHEXT is set again before the
    // scripts are run by their bare names.
    EnvGuard ext("PATHEXT", std::string(".COM;.EXE;.BAT;.CMD"));
    qv::Output out = qv::runHidden("quorvane", {"--version"});
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.bytes, "Quorvane 2.5.0 (abc1234)\r\n");
    out = qv::runHidden("fails", {});
    EXPECT_EQ(out.err.text(), "exit status 3");
    EXPECT_EQ(out.bytes, "failing\r\n");
}
#else
TEST(Lookup, SkipsFilesThatAreNotExecutable)
{
    TempDir first, second;
    writeFile(first.path() / "tool", "#!/bin/sh\necho first\n");
    // A directory normally carries execute bits, so a test of permissions alone would accept this
    // one as a program.
    fs::create_directory(first.path() / "dirtool");
    fs::copy_file(childtool(), second.path() / "tool");
    fs::copy_file(childtool(), second.path() / "dirtool");
    // The unsuitable entries come first in the search order; a lookup that stopped at the first
    // matching name would return a path in the first directory and fail the comparison below.
    EnvGuard path("PATH", first.str() + ":" + second.str());
    for (const char* name : {"tool", "dirtool"}) {
        qv::LookupResult r = qv::lookPath(name);
        ASSERT_FALSE(r.err) << r.err.text();
        EXPECT_EQ(r.path, (second.path() / name).string());
    }
}
#endif

// ---------------------------------------------------------------- command line quoting

TEST(Quoting, CommandLineText)
{
    struct Case {
        Args argv;
        const char* line;
    } cases[] = {
        {{"prog", "plain", "C:\\dir\\"}, "prog plain C:\\dir\\"},
        {{"prog", ""}, "prog \"\""},
        {{"prog", "a b", "tab\there"}, "prog \"a b\" \"tab\there\""},
        {{"prog", "say \"hi\""}, "prog \"say \\\"hi\\\"\""},
        {{"prog", "trail\\ space\\"}, "prog \"trail\\ space\\\\\""},
        {{"prog", "a\\\"b"}, "prog \"a\\\\\\\"b\""},
        {{"C:\\Program Files\\x.exe", "-v"}, "\"C:\\Program Files\\x.exe\" -v"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv::windowsCommandLine(c.argv), c.line);
}

namespace {

// Arguments only, without a program name, shared by both round-trip tests. The empty strings, also
// in last place, reveal an argument being dropped, since the count or the printed list would then
// be shorter.
const std::vector<Args> kRoundTrips = {
    {""},
    {"a b", "  lead and trail  "},
    {"tab\there", "\t"},
    {"say \"hi\"", "\"", "\"\""},
    {"trailing\\", "trail space\\", "two\\\\"},
    {"in\\ner", "a\\\"b", "\\\\server\\share\\", "\\\"quoted\\\""},
    {"中文 参数", "Quorvane 自动部署工具"},
    {"x", "", "y", "", ""},
    {"-NoProfile", "-Command", "$env:Path = 'a;b' + \"c\"; node --version"},
};

} // namespace

#ifdef _WIN32
TEST(Quoting, RoundTripThroughCommandLineToArgvW)
{
    for (const Args& args : kRoundTrips) {
        // The Windows parser treats the first word by rules of its own, so a placeholder program
        // name takes that place and the comparison starts at index 1.
        Args argv = {"dummy.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::wstring line = wide(qv::windowsCommandLine(argv));
        int n = 0;
        LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &n);
        ASSERT_NE(parsed, nullptr);
        ASSERT_EQ(static_cast<std::size_t>(n), argv.size()) << qv::windowsCommandLine(argv);
        for (int i = 1; i < n; ++i)
            EXPECT_EQ(std::wstring(parsed[i]), wide(argv[static_cast<std::size_t>(i)])) << "argument " << i;
        // The pointers and the strings they point to are one allocation, so a single LocalFree
        // releases everything.
        LocalFree(parsed);
    }
}
#endif

TEST(Quoting, RoundTripThroughAChildProgram)
{
    const std::string printargs = helperExe("printargs").string();
    for (const Args& args : kRoundTrips) {
        qv::Output out = qv::runHiddenStdout(printargs, args);
        ASSERT_FALSE(out.err) << out.err.text();
        EXPECT_EQ(out.bytes, expectedArgs(args)) << qv::windowsCommandLine(args);
    }
}

// ---------------------------------------------------------------- runHidden and runHiddenStdout

TEST(Run, MergedOutputKeepsTheOrderOfWriting)
{
    std::string merged, outOnly;
    for (int i = 0; i < 100; ++i) {
        merged += "o" + std::to_string(i) + "\ne" + std::to_string(i) + "\n";
        outOnly += "o" + std::to_string(i) + "\n";
    }
    // Equality with the alternating text requires both streams to arrive through one pipe; with
    // two pipes the reader could not know that e0 was written between o0 and o1.
    qv::Output out = qv::runHidden(childtool(), {"mix", "100"});
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.bytes, merged);
    out = qv::runHiddenStdout(childtool(), {"mix", "100"});
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.bytes, outOnly);
}

TEST(Run, ExitStatusDecidesSuccessAndOutputIsKept)
{
    struct Case {
        const char* status;
        const char* err;
    } cases[] = {{"0", ""}, {"1", "exit status 1"}, {"3", "exit status 3"}, {"255", "exit status 255"}};
    for (const Case& c : cases) {
        qv::Output out = qv::runHidden(childtool(), {"exit", c.status, "bye"});
        EXPECT_EQ(static_cast<bool>(out.err), c.err[0] != '\0') << c.status;
        EXPECT_EQ(out.err.text(), c.err);
        EXPECT_EQ(out.bytes, "bye\n");
    }
}

TEST(Run, StandardInputIsTheNullDevice)
{
    // The null device ends immediately, whereas an inherited terminal or open pipe could keep the
    // child reading indefinitely, hence the time bound.
    qv::Output out = withTimeout("child reading stdin", [] { return qv::runHidden(childtool(), {"stdin"}); });
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.bytes, "0\n");
}

TEST(Run, ReturnsOnlyWhenEveryHolderOfThePipeClosedIt)
{
    // The child exits at once; its grandchild writes half a second later through the same pipe.
    qv::Output out = qv::runHidden(childtool(), {"bg", "500"});
    ASSERT_FALSE(out.err) << out.err.text();
    // A call that returned at the child's own exit would have only "early" here.
    EXPECT_EQ(out.bytes, "early\nlate\n");
}

TEST(Run, FailedStartGivesTheSystemText)
{
    TempDir dir;
    fs::path bad = dir.path() / (std::string("broken") + kExe);
    writeFile(bad, std::string(4096, 'x'));
#ifdef _WIN32
    qv::Output out = qv::runHidden(bad.string(), {});
    EXPECT_TRUE(out.err);
    EXPECT_FALSE(out.err.text().empty());
    // rfind with position 0 matches only at the very start, so any result other than 0 means the
    // text lacks that prefix. The exact system wording is left open; the check only rules out the
    // layer's own exit and lookup messages.
    EXPECT_NE(out.err.text().rfind("exit status", 0), 0u) << out.err.text();
    EXPECT_NE(out.err.text().rfind("exec:", 0), 0u) << out.err.text();
#else
    // Without execute permission the start would fail for that reason, and the ENOEXEC expected
    // below would not be reached.
    fs::permissions(bad, fs::perms::owner_all);
    EXPECT_EQ(qv::runHidden(bad.string(), {}).err.text(), std::strerror(ENOEXEC));
    EXPECT_EQ(qv::newChild(bad.string(), {}, qv::Window::Hidden)->start().text(), std::strerror(ENOEXEC));
#endif
}

#ifndef _WIN32
TEST(Run, ChildInheritsNoDescriptorOfOurs)
{
    // Descriptors this test program holds without close-on-exec are inherited by any child;
    // everything the process layer opens must not be.
    auto inheritable = [] {
        std::string list;
        // Numbers 0 to 2 are the standard streams, which a child receives by design. For a number
        // that is not open, fcntl returns -1, and it is skipped.
        for (int fd = 3; fd < 1024; ++fd) {
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                list += (list.empty() ? "" : " ") + std::to_string(fd);
        }
        return list + "\n";
    };
    auto other = qv::newChild(childtool(), {"sleep", "0"}, qv::Window::Hidden);
    ASSERT_FALSE(other->openStdoutPipe());
    ASSERT_FALSE(other->openStderrPipe());
    std::string expected = inheritable();
    qv::Output out = qv::runHidden(childtool(), {"fds"});
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.bytes, expected);
}
#endif

// ---------------------------------------------------------------- Child

TEST(Child, TwoSeparatePipes)
{
    auto child = qv::newChild(childtool(), {"mix", "50"}, qv::Window::Hidden);
    ASSERT_FALSE(child->openStdoutPipe());
    ASSERT_FALSE(child->openStderrPipe());
    ASSERT_TRUE(succeeded(child->start()));
    std::string err;
    // Both pipes are drained at the same time. If one were read to its end first, a child that
    // fills the other would block on writing, and neither side could go on.
    std::thread errReader([&] { err = readAll(child->stderrPipe()); });
    std::string out = readAll(child->stdoutPipe());
    // The string is filled by the reader thread, so it may be looked at only after this join.
    errReader.join();
    EXPECT_FALSE(child->wait());
    std::string wantOut, wantErr;
    for (int i = 0; i < 50; ++i) {
        wantOut += "o" + std::to_string(i) + "\n";
        wantErr += "e" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(out, wantOut);
    EXPECT_EQ(err, wantErr);
}

TEST(Child, ExitStatusAndUnopenedPipes)
{
    // Streams without a pipe go to the null device: nothing blocks on them.
    auto child = qv::newChild(childtool(), {"exit", "3", "unread"}, qv::Window::Hidden);
    ASSERT_TRUE(succeeded(child->start()));
    EXPECT_EQ(withTimeout("wait", [&] { return child->wait(); }).text(), "exit status 3");
    // A child object can be started once; that remains so after its process has ended and been
    // waited for.
    EXPECT_EQ(child->start().text(), "exec: already started");
}

TEST(Child, TerminateWhileAnotherThreadWaits)
{
    auto child = qv::newChild(childtool(), {"sleep", "60000"}, qv::Window::Hidden);
    ASSERT_TRUE(succeeded(child->start()));
    std::promise<qv::Error> waited;
    std::thread waiter([&] { waited.set_value(child->wait()); });
    // Gives the other thread time to enter wait(), so that terminate() arrives while that call is
    // blocking.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(child->terminate());
    auto result = waited.get_future();
    // The child would sleep for 60 s, so a result within 20 s can come only from terminate().
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    waiter.join();
#ifdef _WIN32
    EXPECT_EQ(result.get().text(), "exit status 1");
#else
    EXPECT_EQ(result.get().text(), "signal: killed");
#endif
    EXPECT_EQ(child->terminate().text(), "os: process already finished");
    EXPECT_EQ(child->terminateTree().text(), "os: process already finished");
}

TEST(Child, TerminateOfAChildThatEndedByItself)
{
    auto child = qv::newChild(childtool(), {"exit", "0"}, qv::Window::Hidden);
    ASSERT_TRUE(succeeded(child->start()));
    ASSERT_FALSE(withTimeout("wait", [&] { return child->wait(); }));
    EXPECT_EQ(child->terminate().text(), "os: process already finished");
}

TEST(Child, TerminateTreeEndsWhatTheChildStarted)
{
    auto child = qv::newChild(childtool(), {"tree"}, qv::Window::Hidden);
    ASSERT_FALSE(child->openStdoutPipe());
    ASSERT_TRUE(succeeded(child->start()));
    // This line announces that the grandchild exists and gives its id, so the tree is not ended
    // before there is something in it to end.
    std::string line = readLine(child->stdoutPipe());
    ASSERT_EQ(line.rfind("started ", 0), 0u) << line;
    // The prefix "started " is eight characters long, so "started 1234" yields 1234.
    long grandchild = std::stol(line.substr(8));
    // Zero or a negative number would make kill address a process group instead of one process,
    // and processGone would then answer a different question.
    ASSERT_GT(grandchild, 0);

    EXPECT_FALSE(child->terminateTree());
    // The pipe ends only when the grandchild, which shares it, is gone too.
    qv::Error err;
    std::string rest = withTimeout("pipe end after terminateTree", [&] { return readAll(child->stdoutPipe(), &err); });
    EXPECT_EQ(rest, "");
    EXPECT_FALSE(err) << err.text();
    // A terminated child counts as a failure, so wait() is expected to return an error here,
    // unlike after a normal exit with status 0.
    EXPECT_TRUE(withTimeout("wait", [&] { return child->wait(); }));
    EXPECT_TRUE(processGone(grandchild));
}

TEST(Child, CloseReadEndsWakesABlockedReader)
{
    // The child is ended alone; its grandchild keeps the pipe open, so only closeReadEnds()
    // can end the reader.
    auto child = qv::newChild(childtool(), {"tree"}, qv::Window::Hidden);
    ASSERT_FALSE(child->openStdoutPipe());
    ASSERT_FALSE(child->openStderrPipe());
    ASSERT_TRUE(succeeded(child->start()));
    std::string line = readLine(child->stdoutPipe());
    ASSERT_EQ(line.rfind("started ", 0), 0u) << line;
    long grandchild = std::stol(line.substr(8));

    std::atomic<int> returned {0};
    qv::Error outErr, errErr;
    std::thread outReader([&] { readAll(child->stdoutPipe(), &outErr); ++returned; });
    std::thread errReader([&] { readAll(child->stderrPipe(), &errErr); ++returned; });
    ASSERT_FALSE(child->terminate());
    EXPECT_TRUE(withTimeout("wait", [&] { return child->wait(); }));
    // Checks that something does not happen: a reader that wrongly woke at the child's death gets
    // 200 ms to show it in the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(returned.load(), 0) << "the grandchild still holds both pipes";

    child->closeReadEnds();
    withTimeout("readers after closeReadEnds", [&] {
        outReader.join();
        errReader.join();
        return 0;
    });
    EXPECT_NE(outErr.text().find("file already closed"), std::string::npos) << outErr.text();
    EXPECT_NE(errErr.text().find("file already closed"), std::string::npos) << errErr.text();
    char c;
    qv::Error again;
    // Reading after the close gives -1 with an error, not 0, so a caller can tell a closed read
    // end from the normal end of the stream.
    EXPECT_EQ(child->stdoutPipe().read(&c, 1, again), -1);
    EXPECT_NE(again.text().find("file already closed"), std::string::npos);

    // The leader is gone, yet its tree can still be ended.
    EXPECT_EQ(child->terminateTree().text(), "os: process already finished");
    // The text returned above speaks of the leader only, so the grandchild's end is confirmed
    // through its own id.
    EXPECT_TRUE(processGone(grandchild));
}

TEST(Child, ChildrenStartedTogetherDoNotHoldEachOthersPipes)
{
    // a's pipe exists while b starts; b must not get a copy of its write end.
    auto a = qv::newChild(childtool(), {"exit", "0", "a"}, qv::Window::Hidden);
    ASSERT_FALSE(a->openStdoutPipe());
    auto b = qv::newChild(childtool(), {"sleep", "60000"}, qv::Window::Hidden);
    ASSERT_FALSE(b->openStdoutPipe());
    ASSERT_TRUE(succeeded(b->start()));
    ASSERT_TRUE(succeeded(a->start()));
    // Had b received a copy of the write end, this read would last until b ended, up to 60 s
    // later, although a itself had exited.
    EXPECT_EQ(withTimeout("a's pipe end while b runs", [&] { return readAll(a->stdoutPipe()); }), "a\n");
    EXPECT_FALSE(a->wait());
    EXPECT_FALSE(b->terminate());
    EXPECT_TRUE(withTimeout("wait b", [&] { return b->wait(); }));
}

TEST(Child, NewConsoleChildIsWaitedFor)
{
    auto child = qv::newChild(childtool(), {"exit", "4"}, qv::Window::NewConsole);
    ASSERT_TRUE(succeeded(child->start()));
    EXPECT_EQ(withTimeout("wait", [&] { return child->wait(); }).text(), "exit status 4");
}

// ---------------------------------------------------------------- startDetached

TEST(Detached, StartsWithoutWaiting)
{
    TempDir dir;
    fs::path marker = dir.path() / "marker";
    auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(qv::startDetached(childtool(), {"touch", marker.string()}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // There is no child object to wait on, so the file's appearance is the only sign that the
    // program ran. 500 rounds of 20 ms allow it about ten seconds.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(marker));
}

// ---------------------------------------------------------------- runHiddenLimited

using namespace std::chrono_literals;

TEST(Limited, ReadsBothStreamsToTheirEndOrEndsTheTreeAtTheLimit)
{
    // Each stream comes to 10890 bytes (10 lines of 3 bytes, 90 of 4, 900 of 5 and 1000 of 6), so
    // a result that stopped after a first small read would not match.
    std::string outLines, errLines;
    for (int i = 0; i < 2000; ++i) {
        outLines += "o" + std::to_string(i) + "\n";
        errLines += "e" + std::to_string(i) + "\n";
    }
    // Rows meant to finish get a limit of 60 s, far more than they need; rows meant to time out
    // use a child that stays for 60000 ms against a limit of 1 s or less. The message gives
    // seconds without needless decimals: 1 s, but 0.7 s for 700 ms.
    struct Case {
        const char* what;
        Args args;
        std::chrono::milliseconds limit;
        bool timedOut;
        const char* err;
        std::string out, errOut;
    } cases[] = {
        {"both streams at once, apart and whole", {"mix", "2000"}, 60s, false, "", outLines, errLines},
        {"exit status beside the output", {"exit", "3", "bye"}, 60s, false, "exit status 3", "bye\n", ""},
        // The child is gone at once; what its grandchild writes later through the pipe still counts.
        {"read until the last holder of the pipes closes them", {"bg", "500"}, 60s, false, "", "early\nlate\n", ""},
        // Both pipes end while the child goes on running: the wait for it is limited too.
        {"pipes closed, child still running", {"quiet", "60000"}, 1s, true, "timed out after 1 s", "", ""},
        {"a limit with a fraction of a second", {"sleep", "60000"}, 700ms, true, "timed out after 0.7 s", "", ""},
    };
    for (const Case& c : cases) {
        qv::LimitedOutput r = withTimeout(c.what, [&] { return qv::runHiddenLimited(childtool(), c.args, c.limit); });
        EXPECT_EQ(r.timedOut, c.timedOut) << c.what;
        EXPECT_EQ(r.err.text(), c.err) << c.what;
        EXPECT_EQ(r.bytes, c.out) << c.what;
        EXPECT_EQ(r.errBytes, c.errOut) << c.what;
    }
}

// Calls side by side on a busy machine, each on a child that hangs while a grandchild holds its
// pipes, as a hung npm can: every call ends its tree itself at the limit, so none depends on
// another thread starting in time (mingw-w64's thread library can lose a thread's function).
TEST(Limited, EveryHungChildOfABatchIsEndedWithinItsLimit)
{
    constexpr std::size_t kCalls = 8;
    // Static storage lets the thread lambda use the value without capturing it.
    static constexpr auto kLimit = 3s; // time for the child and its grandchild to start under Wine when busy
    constexpr auto kMargin = 30s;      // to end the tree and return: what is checked is that it happens
    struct Call {
        bool returned = false;
        qv::LimitedOutput out;
        std::chrono::steady_clock::duration took {};
    };
    // Sized before any thread starts and never resized, so the references given to the threads
    // stay valid. Each thread writes only its own element, and the results are read after the
    // joins, so no lock is needed.
    std::vector<Call> calls(kCalls);
    {
        CpuLoad load;
        // The outer bound is 3 + 30 + 60 = 93 s, well above the 33 s allowed to each call, so a
        // call that is merely slow fails its own check below, with its index, rather than the
        // whole batch.
        withTimeout("calls that should have ended their children", [&] {
            std::vector<std::thread> threads;
            for (Call& c : calls) {
                threads.emplace_back([&c] {
                    auto started = std::chrono::steady_clock::now();
                    c.out = qv::runHiddenLimited(childtool(), {"tree"}, kLimit);
                    c.took = std::chrono::steady_clock::now() - started;
                    // Set last, so it stays false if the thread's function never ran or did not
                    // get this far; the check after the joins then names that call instead of
                    // judging an empty result.
                    c.returned = true;
                });
            }
            for (std::thread& t : threads)
                t.join();
            return 0;
        }, kLimit + kMargin + 60s);
    }
    for (std::size_t i = 0; i < kCalls; ++i) {
        const Call& c = calls[i];
        ASSERT_TRUE(c.returned) << "call " << i;
        EXPECT_TRUE(c.out.timedOut) << "call " << i << ": " << c.out.err.text();
        EXPECT_EQ(c.out.err.text(), "timed out after 3 s") << "call " << i;
        EXPECT_LE(c.took, kLimit + kMargin) << "call " << i;
        // The grandchild, when the child got to start it before the limit, went with it.
        if (std::size_t at = c.out.bytes.find("started "); at != std::string::npos) {
            EXPECT_TRUE(processGone(std::stol(c.out.bytes.substr(at + 8)))) << "call " << i;
        }
    }
}
