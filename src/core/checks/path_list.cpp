// PATH-style lists as Windows (or, elsewhere, the shell) reads them.
#include "core/checks/doctor.h"
#include "core/checks/doctor_internal.h"

#include <algorithm>

namespace qv {

using namespace doctor_detail;

PathRules nativePathRules()
{
#ifdef _WIN32
    return {';', true};
#else
    return {':', false};
#endif
}

std::vector<std::string> splitPathList(const std::string& list, const PathRules& rules)
{
    // Windows' rule (and lookPath's): a quoted stretch may hold the separator.
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    auto flush = [&] {
        if (!cur.empty())
            out.push_back(cur);
        cur.clear();
    };
    for (char c : list) {
        if (c == '"' && rules.ignoreCase)
            quoted = !quoted;
        else if (c == rules.separator && !quoted)
            flush();
        else
            cur += c;
    }
    flush();
    return out;
}

bool sameFolder(const std::string& a, const std::string& b, const PathRules& rules)
{
    auto norm = [&](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
        s = trim(s);
        if (rules.ignoreCase) {
            std::replace(s.begin(), s.end(), '/', '\\');
            s = lower(s);
        }
        const char sep = rules.ignoreCase ? '\\' : '/';
        while (s.size() > 1 && s.back() == sep)
            s.pop_back();
        return s;
    };
    std::string na = norm(a);
    return !na.empty() && na == norm(b);
}

bool pathListContains(const std::string& list, const std::string& folder, const PathRules& rules)
{
    for (const std::string& entry : splitPathList(list, rules)) {
        if (sameFolder(entry, folder, rules))
            return true;
    }
    return false;
}

std::string appendToPathList(const std::string& list, const std::string& folder, const PathRules& rules)
{
    if (pathListContains(list, folder, rules))
        return list;
    // The portable installer writes ";folder" to an empty value; a stored value has no use for
    // the leading empty entry, so it gets the folder alone (the same entries either way).
    if (list.empty())
        return folder;
    if (list.back() == rules.separator)
        return list + folder;
    return list + rules.separator + folder;
}

} // namespace qv
