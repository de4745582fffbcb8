/*
 * Tests two parts of the installer as plain data: cutting a pipe's bytes into lines, and building
 * the command text that PowerShell gets. The line tests script their input as chunks in a
 * ChunkPipe, put a LineReader on it and drain that with readAll, so they control where reads
 * break, how large the buffer starts and how the stream ends. The command tests search the built
 * text with at() and compare the offsets found to prove the order of the steps. Outside Windows, a
 * last test also passes the command to a node script that parses it.
 */
#include "core/install/installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using qv::Error;
using qv::LineReader;

// A pipe that hands out fixed chunks (at most `n` bytes per read), then the end or an error.
class ChunkPipe final : public qv::PipeReader {
public:
    // An empty errorAtEnd stands for a clean end, so a scripted error needs some text.
    explicit ChunkPipe(std::vector<std::string> chunks, std::string errorAtEnd = {})
        : chunks_(std::move(chunks)), errorAtEnd_(std::move(errorAtEnd))
    {
    }

    // Returns a positive count for data, 0 at the end, or -1 with err set. One call gives bytes
    // from one chunk at most, even if n has room for more, so chunk borders become read borders:
    // {"a\r", "\nb"} with a large n gives 2, 2, then 0.
    long read(char* buf, std::size_t n, Error& err) override
    {
        ++reads;
        // Steps over used-up and empty chunks first. An empty chunk would otherwise return 0,
        // which a caller takes for the end of the stream.
        while (i_ < chunks_.size() && off_ == chunks_[i_].size()) {
            ++i_;
            off_ = 0;
        }
        if (i_ == chunks_.size()) {
            if (errorAtEnd_.empty()) return 0;
            err = Error::make(errorAtEnd_);
            return -1;
        }
        // A chunk longer than n is spread over several calls: "abcde" with n = 2 comes out as
        // "ab", "cd", "e".
        std::size_t take = std::min(n, chunks_[i_].size() - off_);
        std::memcpy(buf, chunks_[i_].data() + off_, take);
        off_ += take;
        return static_cast<long>(take);
    }

    int reads = 0;

private:
    std::vector<std::string> chunks_;
    std::string errorAtEnd_;
    // Index of the current chunk and the bytes of it already handed out; off_ goes back to 0
    // whenever i_ moves on.
    std::size_t i_ = 0, off_ = 0;
};

// Lines read before a failure are kept next to its text, so a test can check both.
struct ReadAll {
    std::vector<std::string> lines;
    std::string error; // empty: the stream ended cleanly
};

// next() returns false for the end and for an error alike; err is what tells them apart.
ReadAll readAll(LineReader& r)
{
    ReadAll out;
    std::string line;
    Error err;
    while (r.next(line, err)) out.lines.push_back(line);
    // Taken before the extra call below, which gets the same err object.
    if (err) out.error = err.text();
    // Finished for good.
    EXPECT_FALSE(r.next(line, err));
    return out;
}

ReadAll readChunks(std::vector<std::string> chunks, std::size_t initial = qv::kLineBufferInitial,
                   std::size_t max = qv::kLineMax)
{
    ChunkPipe pipe(std::move(chunks));
    LineReader r(pipe, initial, max);
    return readAll(r);
}

using Lines = std::vector<std::string>;

// LF ends a line. A CR is dropped directly before LF or at the end of the stream and is content
// elsewhere, so a CR that ends one read can't be judged until the next byte arrives. A final LF
// adds no extra empty line: "a\nb\n" is two lines.
TEST(LineReader, SplitsLinesLikeTheOutputViewExpects)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines want;
    };
    // The last row passes explicit lengths, 7 and 6, because its text holds a zero byte that would
    // cut a plain literal short. Its 0xFF is not valid UTF-8, so a reader that converted or
    // checked encodings would fail here.
    const Case cases[] = {
        {"plain", {"a\nb\n"}, {"a", "b"}},
        {"last line without LF", {"a\nb"}, {"a", "b"}},
        {"CR LF stripped", {"a\r\nb\r\n"}, {"a", "b"}},
        {"CR LF split over two reads", {"a\r", "\nb"}, {"a", "b"}},
        {"lone CR inside a line kept", {"a\rb\n"}, {"a\rb"}},
        {"CR at the very end dropped", {"a\r"}, {"a"}},
        {"empty lines kept", {"\n\na\n\n"}, {"", "", "a", ""}},
        {"empty stream", {}, {}},
        {"only LF", {"\n"}, {""}},
        {"CR LF only", {"\r\n"}, {""}},
        {"bytes unchanged", {std::string("\xE4\xB8\xAD\xFF\x00z\n", 7)}, {std::string("\xE4\xB8\xAD\xFF\x00z", 6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadAll got = readChunks(c.chunks);
        EXPECT_EQ(got.lines, c.want);
        EXPECT_EQ(got.error, "");
    }
}

// The limit counts content without the line ending: kLineMax bytes plus CR LF is kLineMax + 2
// bytes in the pipe and still a legal line.
TEST(LineReader, LinesUpToOneMiBPassAndTheBufferGrows)
{
    const std::string big(qv::kLineMax, 'x');
    struct Case {
        const char* name;
        std::string data;
        Lines want;
    };
    const Case cases[] = {
        {"1 MiB + LF", big + "\nafter\n", {big, "after"}},
        {"1 MiB + CR LF", big + "\r\nafter", {big, "after"}},
        {"1 MiB at the end", "before\n" + big, {"before", big}},
        {"1 MiB + CR at the end", big + "\r", {big}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPipe pipe({c.data});
        LineReader r(pipe);
        EXPECT_EQ(r.capacity(), qv::kLineBufferInitial);
        ReadAll got = readAll(r);
        EXPECT_EQ(got.error, "");
        ASSERT_EQ(got.lines.size(), c.want.size());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print two strings of 1 MiB. The
        // size check above keeps the index in range.
        for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_TRUE(got.lines[i] == c.want[i]) << "line " << i;
        // The longest legal line with its CR LF needs kLineMax + 2 bytes. Growth by plain doubling
        // would overshoot that bound, so the last step has to be capped.
        EXPECT_GT(r.capacity(), qv::kLineMax);
        EXPECT_LE(r.capacity(), qv::kLineMax + 2);
    }
}

// One byte over the limit is enough. Lines before it are still delivered, nothing after it is, and
// the error text names the limit in bytes, 1024 * 1024 = 1048576.
TEST(LineReader, ALineOverOneMiBEndsTheStreamWithOurText)
{
    const std::string over(qv::kLineMax + 1, 'y');
    const std::string want = qv::lineTooLongText(qv::kLineMax);
    EXPECT_NE(want.find("1048576"), std::string::npos);
    struct Case {
        const char* name;
        std::string data;
        Lines before;
    };
    // In the last row the CR is followed by "q", so it counts as content and the line has kLineMax
    // + 2 bytes. Excusing the CR before seeing the next byte would let the line through.
    const Case cases[] = {
        {"with LF, more lines after", "first\n" + over + "\nnever\n", {"first"}},
        {"with CR LF", over + "\r\nnever\n", {}},
        {"at the end without LF", "first\n" + over, {"first"}},
        {"CR inside, not before LF", std::string(qv::kLineMax, 'z') + "\rq\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadAll got = readChunks({c.data});
        EXPECT_EQ(got.lines, c.before);
        EXPECT_EQ(got.error, want);
    }
}

// "part" has no LF when the error comes and is dropped, whereas a clean end would deliver it as a
// last line.
TEST(LineReader, StopsAtAPipeErrorAfterTheLinesBeforeIt)
{
    ChunkPipe pipe({"one\ntwo\npart"}, "read |0: file already closed");
    LineReader r(pipe);
    ReadAll got = readAll(r);
    EXPECT_EQ(got.lines, (Lines{"one", "two"}));
    EXPECT_EQ(got.error, "read |0: file already closed");
}

// Random text in random chunks through a tiny buffer exercises compaction and growth at every
// offset; the result must match a plain split of the whole text.
TEST(LineReader, AnyChunkingGivesTheSameLines)
{
    // The fixed seed repeats the same texts in each run, so a reported round number can be
    // replayed.
    std::mt19937 rng(12345);
    // LF is listed twice, giving two picks in five: lines stay short, and empty lines and CR LF
    // pairs come up often.
    const char alphabet[] = {'a', 'b', '\r', '\n', '\n'};
    for (int round = 0; round < 300; ++round) {
        std::string data;
        const int len = static_cast<int>(rng() % 120);
        for (int i = 0; i < len; ++i) data += alphabet[rng() % sizeof alphabet];

        Lines want;
        std::size_t pos = 0;
        // The reference split sees the whole text at once. "a\r\n\nb" gives "a", "", "b"; after a
        // final LF pos equals the size and the loop ends without an empty line.
        while (pos < data.size()) {
            std::size_t lf = data.find('\n', pos);
            std::string piece = data.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
            // One CR goes, not a run of them: "a\r\r\n" gives "a\r".
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
            want.push_back(piece);
            if (lf == std::string::npos) break;
            pos = lf + 1;
        }

        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < data.size();) {
            // Chunks have 1 to 7 bytes; substr shortens the last one when n reaches past the end.
            std::size_t n = 1 + rng() % 7;
            chunks.push_back(data.substr(at, n));
            at += n;
        }
        ChunkPipe pipe(chunks);
        // Starting at 2 bytes forces growth early. A run of more than 64 picks without LF has odds
        // near 0.6^65, so the length limit stays out of the way.
        LineReader r(pipe, 2, 64);
        ReadAll got = readAll(r);
        ASSERT_EQ(got.error, "") << "round " << round;
        ASSERT_EQ(got.lines, want) << "round " << round;
    }
}

// PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so each is doubled
// as itself. Dollar signs, backticks and double quotes have no meaning inside single quotes and
// pass unchanged.
TEST(InstallCommand, QuotesPowerShellLiterals)
{
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "'it''s'"},
        {"''", "''''''"},
        {"a\xE2\x80\x98" "b\xE2\x80\x99" "c", "'a\xE2\x80\x98\xE2\x80\x98" "b\xE2\x80\x99\xE2\x80\x99" "c'"},
        {"\xE2\x80\x9A\xE2\x80\x9B", "'\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},
        {"$env:x `n \"q\"", "'$env:x `n \"q\"'"},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::psSingleQuoted(c.in), c.want) << c.in;
}

// Gives the offset of the first match for order checks. A miss is recorded as a failure and the
// test carries on with npos.
std::size_t at(const std::string& text, const std::string& part)
{
    std::size_t p = text.find(part);
    EXPECT_NE(p, std::string::npos) << "missing: " << part;
    return p;
}

TEST(InstallCommand, DownloadsVerifiesThenDotSourcesInOrder)
{
    // The apostrophe in the path proves that the URL goes through the quoting.
    const std::string url = "https://downloads.invalid/it's/quorvane/quorvane-one-liner-v1.10.ps1";
    const std::string digest(64, 'A');
    const std::string cmd = qv::homeInstallCommand(url, digest);

    // Embedded literally and safely.
    at(cmd, "$qvUrl = 'https://downloads.invalid/it''s/quorvane/quorvane-one-liner-v1.10.ps1'");
    at(cmd, "$qvWant = '" + digest + "'");
    // Without double quotes or line breaks the text can stand between double quotes on a command
    // line as it is.
    EXPECT_EQ(cmd.find('"'), std::string::npos);
    EXPECT_EQ(cmd.find('\n'), std::string::npos);

    // Order: encoding and TLS first, then download, digest, run, status.
    std::size_t enc = at(cmd, "[Console]::OutputEncoding = $qvUtf8");
    std::size_t outEnc = at(cmd, "$OutputEncoding = $qvUtf8");
    std::size_t tls = at(cmd, "[Net.SecurityProtocolType]::Tls12");
    std::size_t temp = at(cmd, "[IO.Path]::GetTempPath()");
    std::size_t guid = at(cmd, "[Guid]::NewGuid()");
    std::size_t dl = at(cmd, "DownloadFile($qvUrl, $qvScript)");
    std::size_t hash = at(cmd, "Get-FileHash -Algorithm SHA256 -LiteralPath $qvScript");
    // -ine ignores case, so a digest in either case matches the upper-case one from Get-FileHash.
    std::size_t cmp = at(cmd, "if ($qvHash -ine $qvWant)");
    // $? has to be saved at once, since the next statement overwrites it; finally deletes the
    // script even if it throws.
    std::size_t run = at(cmd, "try { . $qvScript; $qvOk = $? } finally { Remove-Item -LiteralPath $qvScript");
    // A failed run can't report success: with $qvOk false, LASTEXITCODE 3 exits 3, and 0 or unset
    // exits 1.
    std::size_t status = at(cmd, "if ($qvOk) { exit 0 }; if ($global:LASTEXITCODE) { exit $global:LASTEXITCODE }; exit 1");
    EXPECT_LT(enc, dl);
    EXPECT_LT(outEnc, dl);
    EXPECT_LT(tls, dl);
    EXPECT_LT(temp, dl);
    EXPECT_LT(guid, dl);
    EXPECT_LT(dl, hash);
    EXPECT_LT(hash, cmp);
    EXPECT_LT(cmp, run);
    EXPECT_LT(run, status);
    EXPECT_EQ(cmd.rfind("; exit 1"), cmd.size() - std::strlen("; exit 1"));
    // Dot-sourced at the top level: no script block, function or child scope around it.
    EXPECT_EQ(cmd.find("& $qvScript"), std::string::npos);
    EXPECT_EQ(cmd.find("function"), std::string::npos);

    // The failure branches leave without running anything, with a line on standard error.
    std::string failDl = cmd.substr(dl, hash - dl);
    // The slice ends where hashing begins, so the message and exit found belong to the download's
    // own failure branch.
    at(failDl, "[Console]::Error.WriteLine('下载安装脚本失败: '");
    at(failDl, "exit 1 }");
    std::string failCmp = cmd.substr(cmp, run - cmp);
    at(failCmp, "[Console]::Error.WriteLine('安装脚本校验失败: SHA-256 为 '");
    at(failCmp, "exit 1 }");
    EXPECT_EQ(failCmp.find(". $qvScript"), std::string::npos);
}

TEST(InstallCommand, ArgumentsUseTheBuildSettings)
{
    const std::string url = qv::homeInstallScriptURL();
    const std::string sha = qv::homeInstallScriptSHA256();
    // rfind with position 0 is a prefix test.
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    const std::string path = "/quorvane/quorvane-one-liner-v1.10.ps1";
    ASSERT_GE(url.size(), path.size());
    EXPECT_EQ(url.substr(url.size() - path.size()), path);
    ASSERT_EQ(sha.size(), 64u);
    // The cast matters because isxdigit is undefined for negative char values.
    for (char c : sha) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << sha;

    qv::Args args = qv::homeInstallArgs();
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ((qv::Args{args[0], args[1], args[2], args[3]}),
              (qv::Args{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
    EXPECT_EQ(args[4], qv::homeInstallCommand(url, sha));

    // The command reaches PowerShell as one argument with nothing escaped inside it.
    qv::Args argv = {"powershell"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The spaces force quotes around the command; the equality holds only if nothing inside needed
    // escaping.
    EXPECT_EQ(qv::windowsCommandLine(argv),
              "powershell -NoProfile -ExecutionPolicy Bypass -Command \"" + args[4] + "\"");
}

#ifndef _WIN32
// The PowerShell grammar accepts the command (checked with the grammar the script checks use).
TEST(InstallCommand, ParsesAsPowerShell)
{
    namespace fs = std::filesystem;
    const fs::path checker = fs::path(QV_SOURCE_DIR) / "tests/scripts/check_ps1.js";
    if (!fs::exists(checker) || !fs::exists(fs::path(QV_SOURCE_DIR) / "tests/scripts/node_modules") ||
        std::system("command -v node >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node or the grammar is not available";
    const fs::path file = fs::temp_directory_path() / ("qv-install-cmd-" + std::to_string(::getpid()) + ".ps1");
    {
        // The enclosing block closes the stream, which flushes the file before node opens it.
        std::ofstream out(file, std::ios::binary);
        out << qv::homeInstallCommand("https://downloads.invalid/it's/x.ps1", std::string(64, 'f')) << "\r\n";
    }
    const std::string run = "node '" + checker.string() + "' --parse '" + file.string() + "' 2>&1";
    std::string output;
    // Stays -1 if popen fails, so a checker that can't start fails the test.
    int rc = -1;
    if (FILE* p = ::popen(run.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) output += buf;
        rc = ::pclose(p);
    }
    fs::remove(file);
    EXPECT_EQ(rc, 0) << output;
}
#endif

} // namespace
