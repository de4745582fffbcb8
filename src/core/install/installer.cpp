#include "core/install/installer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifndef QV_INSTALL_SCRIPT_URL
#error "QV_INSTALL_SCRIPT_URL must be set by the build"
#endif
#ifndef QV_INSTALL_SCRIPT_SHA256
#error "QV_INSTALL_SCRIPT_SHA256 must be set by the build"
#endif

namespace qv {

namespace {
std::string testScriptURL;
std::string testScriptSHA256;
} // namespace

std::string homeInstallScriptURL() { return testScriptURL.empty() ? QV_INSTALL_SCRIPT_URL : testScriptURL; }
std::string homeInstallScriptSHA256()
{
    return testScriptURL.empty() ? QV_INSTALL_SCRIPT_SHA256 : testScriptSHA256;
}

void setHomeInstallScriptForTest(std::string url, std::string sha256)
{
    testScriptURL = std::move(url);
    testScriptSHA256 = std::move(sha256);
}

std::string psSingleQuoted(std::string_view text)
{
    // PowerShell treats U+2018..U+201B like the ASCII quote inside single-quoted strings.
    static constexpr std::string_view kTypographic[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                        "\xE2\x80\x9B"};
    std::string out = "'";
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\'') {
            out += "''";
            ++i;
            continue;
        }
        bool matched = false;
        for (std::string_view q : kTypographic) {
            if (text.substr(i, q.size()) == q) {
                out += q;
                out += q;
                i += q.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += text[i++];
    }
    out += '\'';
    return out;
}

std::string homeInstallCommand(const std::string& url, const std::string& sha256)
{
    // Windows runs this in Windows PowerShell 5.1, not 7: no `??`, `&&` or ternary; TLS 1.2 must
    // be switched on; Invoke-WebRequest would need the Internet Explorer engine or
    // -UseBasicParsing, so WebClient downloads; console output is the OEM code page unless set.
    const std::string removeScript = "Remove-Item -LiteralPath $qvScript -Force -ErrorAction SilentlyContinue";
    const std::string statements[] = {
        // Windows PowerShell writes the console code page otherwise, and Chinese output arrives
        // garbled; the encoding without BOM keeps the first line clean.
        "$qvUtf8 = New-Object System.Text.UTF8Encoding $false",
        "[Console]::OutputEncoding = $qvUtf8",
        "$OutputEncoding = $qvUtf8",
        "[Net.ServicePointManager]::SecurityProtocol = [Net.ServicePointManager]::SecurityProtocol -bor "
        "[Net.SecurityProtocolType]::Tls12",
        "$qvUrl = " + psSingleQuoted(url),
        "$qvWant = " + psSingleQuoted(sha256),
        "$qvScript = Join-Path ([IO.Path]::GetTempPath()) "
        "('quorvane-install-' + [Guid]::NewGuid().ToString('N') + '.ps1')",
        "try { (New-Object Net.WebClient).DownloadFile($qvUrl, $qvScript) } catch { "
        "[Console]::Error.WriteLine('下载安装脚本失败: ' + $_.Exception.Message); " +
            removeScript + "; exit 1 }",
        "$qvHash = (Get-FileHash -Algorithm SHA256 -LiteralPath $qvScript).Hash",
        "if ($qvHash -ine $qvWant) { "
        "[Console]::Error.WriteLine('安装脚本校验失败: SHA-256 为 ' + $qvHash + '，应为 ' + $qvWant); " +
            removeScript + "; exit 1 }",
        // `exit N` inside a dot-sourced file ends only that file and leaves N in LASTEXITCODE,
        // with $? false when N is not 0. A program that failed along the way leaves its code in
        // LASTEXITCODE too, so only a false $? passes LASTEXITCODE on; a script that ran to its
        // end, or called `exit 0`, succeeded.
        "$global:LASTEXITCODE = 0",
        // A try block opens no scope: the file runs at the top level, as if it were the command.
        "try { . $qvScript; $qvOk = $? } finally { " + removeScript + " }",
        "if ($qvOk) { exit 0 }",
        "if ($global:LASTEXITCODE) { exit $global:LASTEXITCODE }",
        "exit 1",
    };
    // One line without double quotes, so the Windows quoting of the whole argument stays plain.
    std::string cmd;
    for (const std::string& s : statements) {
        if (!cmd.empty()) cmd += "; ";
        cmd += s;
    }
    return cmd;
}

Args homeInstallArgs()
{
    return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
            homeInstallCommand(homeInstallScriptURL(), homeInstallScriptSHA256())};
}

std::string lineTooLongText(std::size_t max)
{
    return "单行输出超过 " + std::to_string(max) + " 字节的上限";
}

LineReader::LineReader(PipeReader& in, std::size_t initial, std::size_t max)
    : in_(in), max_(max), buf_(std::min(std::max<std::size_t>(initial, 1), max + 2), '\0')
{
}

bool LineReader::fail(Error& err, Error e)
{
    done_ = true;
    err = std::move(e);
    return false;
}

bool LineReader::next(std::string& line, Error& err)
{
    err = Error();
    if (done_) return false;
    for (;;) {
        const char* base = buf_.data();
        if (const void* lf = std::memchr(base + scan_, '\n', end_ - scan_)) {
            std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
            std::size_t len = pos - start_;
            if (len > 0 && base[pos - 1] == '\r') --len;
            if (len > max_) return fail(err, Error::make(lineTooLongText(max_)));
            line.assign(base + start_, len);
            start_ = scan_ = pos + 1;
            return true;
        }
        scan_ = end_;
        const std::size_t pending = end_ - start_;
        // Past this the line cannot fit whatever comes next (a CR may still precede the LF).
        if (pending > max_ + 1 || (pending == max_ + 1 && base[end_ - 1] != '\r'))
            return fail(err, Error::make(lineTooLongText(max_)));
        if (eof_) {
            done_ = true;
            if (pending == 0) return false;
            std::size_t len = pending;
            if (base[end_ - 1] == '\r') --len;
            line.assign(base + start_, len);
            start_ = end_;
            return true;
        }
        if (end_ == buf_.size()) {
            if (start_ > 0) {
                std::memmove(buf_.data(), buf_.data() + start_, pending);
                start_ = 0;
                scan_ = end_ = pending;
            } else {
                buf_.resize(std::min(buf_.size() * 2, max_ + 2));
            }
        }
        Error readErr;
        long got = in_.read(buf_.data() + end_, buf_.size() - end_, readErr);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
        } else if (got == 0) {
            eof_ = true;
        } else {
            return fail(err, readErr ? readErr : Error::make("read failed"));
        }
    }
}

} // namespace qv
