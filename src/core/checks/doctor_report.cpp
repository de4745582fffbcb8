// 复制诊断信息: the report for support, with every secret masked.
#include "core/checks/doctor.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace qv {

// Masks the known secrets first, by exact text, then whatever looks like one by its shape. The
// patterns run from specific to general, so that labels and prefixes survive where possible.
std::string redactSecrets(const std::string& text, const std::vector<std::string>& secrets)
{
    std::string s = text;
    for (const std::string& secret : secrets) {
        if (secret.size() < 4)
            continue; // too short to mask without garbling ordinary text
        // Ends because "***" is shorter than any secret let through above, so every replacement
        // shortens the text.
        for (std::size_t at; (at = s.find(secret)) != std::string::npos;)
            s.replace(at, secret.size(), "***");
    }
    using std::regex;
    const auto icase = regex::ECMAScript | regex::icase;
    static const regex urlPassword(R"(([a-z][a-z0-9+.\-]*://)[^/\s:@]+:[^/\s@]+@)", icase);
    // Needed for "Authorization: Bearer ..." headers, which the name pattern below skips because
    // of its "author" exception.
    static const regex bearer(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=\-]+)", icase);
    // "tokens" (a count) and "author" are not secrets.
    static const std::string name =
        R"([\w\-]*(?:api[_\-]?key|apikey|token(?!s)|secret|password|passwd|pwd|auth(?!or))[\w\-]*)";
    // Group 1 keeps the name and separator, so "npm_token=abc123" becomes "npm_token=***" while
    // "tokens: 12" is left alone.
    static const std::string pair = "([\"']?" + name + "[\"']?\\s*[:=]\\s*)";
    // Quoted values have their own patterns because they may contain spaces; plainPair cannot
    // start at a quote and stops at a space.
    static const regex quotedPair(pair + "\"[^\"]*\"", icase);
    static const regex singleQuotedPair(pair + "'[^']*'", icase);
    static const regex plainPair(pair + "[^\\s\"',;&}]+", icase);
    static const regex skKey(R"(\bsk-[A-Za-z0-9_\-]{8,})");
    // Masks pure digits or pure letters too, which the mixed-run test at the end would let pass.
    static const regex hexRun(R"(\b[0-9a-fA-F]{32,}\b)");
    static const regex paddedBase64(R"([A-Za-z0-9+/]{24,}={1,2})");
    static const regex tokenRun(R"([A-Za-z0-9+_\-]{32,})");
    s = std::regex_replace(s, urlPassword, "$1***@");
    s = std::regex_replace(s, bearer, "$1 ***");
    s = std::regex_replace(s, quotedPair, "$1\"***\"");
    s = std::regex_replace(s, singleQuotedPair, "$1'***'");
    s = std::regex_replace(s, plainPair, "$1***");
    s = std::regex_replace(s, skKey, "sk-***");
    s = std::regex_replace(s, hexRun, "***");
    s = std::regex_replace(s, paddedBase64, "***");

    // A long run of letters and digits together is a key; a long word or name is not.
    std::string out;
    auto begin = std::sregex_iterator(s.begin(), s.end(), tokenRun);
    // End of the part of s already copied to out; skipped runs stay behind it and are copied with
    // the next piece.
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::string run = it->str();
        bool digit = std::any_of(run.begin(), run.end(), [](unsigned char c) { return std::isdigit(c); });
        bool alpha = std::any_of(run.begin(), run.end(), [](unsigned char c) { return std::isalpha(c); });
        if (!digit || !alpha)
            continue;
        out.append(s, last, static_cast<std::size_t>(it->position()) - last);
        out += "***";
        last = static_cast<std::size_t>(it->position() + it->length());
    }
    // Copies what follows the last masked run, or the whole text when none was masked.
    out.append(s, last, std::string::npos);
    return out;
}

// Lays out the checks, the registry results and the log as plain text.
std::string buildReport(const ReportInputs& in)
{
    std::string t;
    t += "Quorvane 自动部署工具 诊断信息\n";
    t += "程序版本：" + in.programVersion + "\n";
    t += "系统版本：" + in.osVersion + "\n";
    t += "\n== 环境诊断 ==\n";
    if (in.checks.empty())
        t += "（没有运行）\n";
    else if (in.checksOutdated)
        t += std::string(kOutdatedNotice) + "\n";
    for (const CheckResult& c : in.checks) {
        t += "[" + std::string(checkStateText(c.state)) + "] " + c.title + "：" + c.summary + "\n";
        for (const std::string& d : c.details)
            t += "    " + d + "\n";
        if (c.timedOut)
            t += "    （超过时间限制，已被停止）\n";
        if (c.fix.kind != FixKind::None)
            t += "    可用的修复：" + c.fix.description + "\n";
    }
    t += "\n== npm 源 ==\n" + (in.registryText.empty() ? std::string("（没有检测）") : in.registryText) + "\n";
    t += "\n== 活动日志 ==\n";
    for (const std::string& line : in.logLines)
        t += line + "\n";
    // Masking is done once on the finished text, so no section can be added above without passing
    // through it.
    return redactSecrets(t, in.secrets);
}

} // namespace qv
