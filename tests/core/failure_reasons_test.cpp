// Why an install failed, read from what real npm, Node.js and PowerShell printed (the fixtures
// are their captured output, tools/capture_failures.sh makes them again).
#include "core/install/failure_reasons.h"
#include "core/network/npm_proxy.h"
#include "core/system/fsutil.h"

#include "proc_fixture.h"

#include <gtest/gtest.h>

#include <string>

using qv::Remedy;

namespace {

std::string fixture(const std::string& name)
{
    const std::string path = qvtest::hostPath(std::string(QV_SOURCE_DIR) + "/tests/core/fixtures/failures/" + name + ".txt");
    qv::ReadResult r = qv::readFile(path);
    if (r.err) ADD_FAILURE() << path << ": " << r.err.text();
    return r.bytes;
}

// As the home page holds them: each line of standard error marked.
std::vector<std::string> asShown(const std::string& output)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        lines.push_back("[stderr] " + output.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

struct Case {
    const char* fixture;
    const char* rule; // nullptr: nothing is recognised
    Remedy remedy;
};

const Case kCases[] = {
    {"npm10-econnrefused", "network", Remedy::SpeedTest},
    {"npm10-etimedout", "network", Remedy::SpeedTest},
    {"npm10-fetch-error-timeout", "network", Remedy::SpeedTest},
    {"npm10-econnreset", "network", Remedy::SpeedTest},
    {"npm10-socket-hang-up", "network", Remedy::SpeedTest},
    {"npm10-enotfound", "dns", Remedy::SpeedTest},
    {"npm10-eai-again", "dns", Remedy::SpeedTest},
    {"npm10-proxy-407", "proxyAuth", Remedy::SpeedTest},
    // Without knowing npm's proxy, a refused proxy reads as an unreachable registry.
    {"npm10-proxy-refused", "network", Remedy::SpeedTest},
    {"npm10-proxy-env-refused", "network", Remedy::SpeedTest},
    {"npm10-self-signed-leaf", "tls", Remedy::None},
    {"npm10-self-signed-in-chain", "tls", Remedy::None},
    {"npm10-unknown-issuer", "tls", Remedy::None},
    {"npm10-issuer-not-local", "tls", Remedy::None},
    {"npm10-cert-expired", "tls", Remedy::None},
    {"npm10-e404", "notPublished", Remedy::SpeedTest},
    {"npm10-etarget", "notPublished", Remedy::SpeedTest},
    {"npm10-eintegrity", "integrity", Remedy::SpeedTest},
    {"npm10-eperm", "fileLocked", Remedy::Retry},
    {"npm10-eacces", "fileLocked", Remedy::Retry},
    {"npm10-ebusy", "fileLocked", Remedy::Retry},
    {"npm10-enospc", "diskFull", Remedy::Retry},
    {"npm10-enospc-cache", "diskFull", Remedy::Retry},
    {"npm10-ebadengine", "nodeTooOld", Remedy::PortableNode},
    {"npm9-econnrefused", "network", Remedy::SpeedTest},
    {"npm9-fetch-error-timeout", "network", Remedy::SpeedTest},
    {"npm9-e404", "notPublished", Remedy::SpeedTest},
    {"pwsh-npm-not-recognized", "npmMissing", Remedy::PortableNode},
    {"node-missing-shim", "nodeMissing", Remedy::PortableNode},
    {"pwsh-windows-scripts-disabled", "scriptsDisabled", Remedy::Doctor},
    {"install-command-download-failed", "installerDownload", Remedy::Retry},
    {"install-command-digest-differs", "installerChanged", Remedy::None},
    // Nothing to explain: no line, no button.
    {"npm10-success", nullptr, Remedy::None},
    {"npm10-success-cleanup-warning", nullptr, Remedy::None},
    {"npm10-enotdir", nullptr, Remedy::None},
};

TEST(FailureReasons, RealOutputs)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fixture);
        const std::string output = fixture(c.fixture);
        ASSERT_FALSE(output.empty());
        for (const auto& reason : {qv::explainFailure(output), qv::explainFailure(asShown(output))}) {
            if (!c.rule) {
                EXPECT_FALSE(reason) << reason->rule;
                continue;
            }
            ASSERT_TRUE(reason);
            EXPECT_EQ(reason->rule, c.rule);
            EXPECT_EQ(reason->remedy, c.remedy);
            EXPECT_FALSE(reason->cause.empty());
            EXPECT_FALSE(reason->advice.empty());
            EXPECT_EQ(qv::remedyLabel(c.remedy).empty(), c.remedy == Remedy::None);
        }
    }
}

// A connection refused or timed out at npm's own proxy is the proxy not answering: every registry
// goes through it, so the speed test cannot help and the doctor's proxy row can. A failure at any
// other address stays the registry's.
TEST(FailureReasons, FailuresAtNpmsOwnProxy)
{
    // The fixtures' ports are placeholders; the proxy gets one back, the registry another.
    auto at = [](std::string text, const std::string& port) {
        for (std::size_t p; (p = text.find("<port>")) != std::string::npos;) text.replace(p, 6, port);
        return text;
    };
    const std::string econnreset = "npm error code ECONNRESET\nnpm error network request to "
                                   "https://registry.npmmirror.com/quorvane failed, reason: read ECONNRESET\n";
    const std::string timedOutAtProxy = "npm error code ETIMEDOUT\nnpm error network request to "
                                        "https://registry.npmjs.org/quorvane failed, reason: connect ETIMEDOUT 10.0.0.8:3128\n";
    const std::string proxyNameUnknown = "npm error code ENOTFOUND\nnpm error network request to "
                                         "https://registry.npmjs.org/quorvane failed, reason: getaddrinfo ENOTFOUND proxy.corp.example\n";
    const struct {
        const char* what;
        std::string output;
        std::string npmProxy;
        const char* rule;
    } cases[] = {
        {"npm's setting, refused", at(fixture("npm10-proxy-refused"), "7890"), "http://127.0.0.1:7890", "proxyDown"},
        {"the environment's, refused", at(fixture("npm10-proxy-env-refused"), "7890"), "http://127.0.0.1:7890/", "proxyDown"},
        {"named localhost, refused at its address", at(fixture("npm10-proxy-refused"), "7890"), "http://localhost:7890",
         "proxyDown"},
        {"with a password", at(fixture("npm10-proxy-refused"), "7890"), "http://me:s3cret@127.0.0.1:7890", "proxyDown"},
        {"timed out at the proxy", timedOutAtProxy, "http://10.0.0.8:3128", "proxyDown"},
        {"the proxy's name does not resolve", proxyNameUnknown, "http://proxy.corp.example:8080", "proxyDown"},
        {"another port", at(fixture("npm10-proxy-refused"), "7890"), "http://127.0.0.1:789", "network"},
        {"a longer port", at(fixture("npm10-proxy-refused"), "78901"), "http://127.0.0.1:7890", "network"},
        {"the registry refused, npm has a proxy elsewhere", at(fixture("npm10-econnrefused"), "4873"),
         "http://127.0.0.1:7890", "network"},
        {"no proxy known", at(fixture("npm10-proxy-refused"), "7890"), "", "network"},
        {"reset by the registry behind a working proxy", econnreset, "http://127.0.0.1:7890", "network"},
        {"not a network failure", fixture("npm10-e404"), "http://127.0.0.1:7890", "notPublished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reason = qv::explainFailure(asShown(c.output), c.npmProxy);
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->rule, c.rule);
        if (reason->rule != "proxyDown") continue;
        EXPECT_EQ(reason->remedy, Remedy::Doctor);
        EXPECT_EQ(reason->cause.find("s3cret"), std::string::npos) << reason->cause;
        // It names the proxy, never its password.
        EXPECT_NE(reason->cause.find(qv::maskProxyCredentials(c.npmProxy)), std::string::npos) << reason->cause;
    }
}

// Where a full disk is says what to free: npm's own warnings about a package's files are written
// into the folder it installs into; an error that names no folder says both.
TEST(FailureReasons, FullDiskSaysWhere)
{
    EXPECT_NE(qv::explainFailure(fixture("npm10-enospc"))->cause.find("全局目录所在的磁盘已满"), std::string::npos);
    EXPECT_NE(qv::explainFailure(fixture("npm10-enospc-cache"))->cause.find("全局目录或缓存"), std::string::npos);
    const auto cache = qv::explainFailure("npm error code ENOSPC\n"
                                          "npm error path C:\\Users\\a\\AppData\\Local\\npm-cache\\_cacache\\tmp\\x\n");
    ASSERT_TRUE(cache);
    EXPECT_NE(cache->cause.find("缓存所在的磁盘已满"), std::string::npos);
}

// npm reports files it could not write as warnings and may exit with 0: such a run failed.
TEST(FailureReasons, FilesNotWrittenIsAFailureWhateverTheStatus)
{
    const auto lines = [](const std::string& name) {
        std::vector<std::string> out;
        for (std::string& l : asShown(fixture(name))) out.push_back(std::move(l));
        return out;
    };
    EXPECT_TRUE(qv::npmFilesNotWritten(lines("npm10-enospc")));
    EXPECT_TRUE(qv::npmFilesNotWritten(lines("npm10-enospc-cache")));
    EXPECT_FALSE(qv::npmFilesNotWritten(lines("npm10-success")));
    EXPECT_FALSE(qv::npmFilesNotWritten(lines("npm10-success-cleanup-warning")));
    EXPECT_FALSE(qv::npmFilesNotWritten({"npm warn tar TAR_ENTRY_ERRORS", "NOSPC"}));
}

// Where the output holds two causes, the first error line that a rule explains names the failure;
// warnings come second, and only the ones about files npm could not write.
TEST(FailureReasons, TheFirstErrorWins)
{
    const struct {
        const char* what;
        const char* output;
        const char* rule;
    } cases[] = {
        {"a proxy's 407, then the timeout it led to",
         "npm error code E407\nnpm error 407 Proxy Authentication Required - GET http://127.0.0.1:1/quorvane\n"
         "npm error code ETIMEDOUT\n",
         "proxyAuth"},
        {"busy files, then the cleanup that failed on them",
         "npm error code EBUSY\nnpm error Error: EBUSY: resource busy or locked, rename 'C:\\npm\\quorvane'\n"
         "npm error code ENOSPC\n",
         "fileLocked"},
        {"an engine warning does not explain a network failure",
         "npm warn EBADENGINE Unsupported engine {\nnpm error code ECONNRESET\n", "network"},
        {"an engine warning alone explains nothing", "npm warn EBADENGINE Unsupported engine {\nnpm error code 1\n",
         nullptr},
        {"a full disk's warning, then an unknown error", "npm warn tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write\n"
                                                         "npm error code 1\n",
         "diskFull"},
        {"one line, two rules: the digest's own text", "[stderr] 安装脚本校验失败: SHA-256 为 AB，应为 CD（ECONNRESET）\n",
         "installerChanged"},
        {"a code inside a longer word is not that code", "npm error path C:\\x\\MYEPERMFILE\nERROR_E404X\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reason = qv::explainFailure(c.output);
        if (!c.rule) {
            EXPECT_FALSE(reason) << reason->rule;
            continue;
        }
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->rule, c.rule);
    }
}

// Windows in Simplified Chinese prints PowerShell's and cmd's messages in Chinese (these lines
// are those messages as Windows words them, not captured here).
TEST(FailureReasons, ChineseWindowsMessages)
{
    const struct {
        const char* line;
        const char* rule;
    } cases[] = {
        {"npm : 无法将“npm”项识别为 cmdlet、函数、脚本文件或可运行程序的名称。", "npmMissing"},
        {"'node' 不是内部或外部命令，也不是可运行的程序", "nodeMissing"},
        {"npm : 无法加载文件 C:\\Program Files\\nodejs\\npm.ps1，因为在此系统上禁止运行脚本。", "scriptsDisabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto reason = qv::explainFailure(c.line);
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->rule, c.rule);
    }
}

} // namespace
