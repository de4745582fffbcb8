/*
 * Writes a JSON document as text in one fixed layout, and shortens parser messages for display.
 * writeJson starts writeValue at level 0, and that function calls itself for nested objects and
 * arrays while everything is appended to one output string. Keys and text values both go through
 * writeString, so they are escaped alike. The recursion is as deep as the document, and no limit
 * is applied here.
 */
#include "core/settings/jsonwrite.h"

#include "core/common/utf8.h"

namespace qv {
namespace {

void writeIndent(std::string& out, int level)
{
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8Length(const std::string& s, std::size_t i)
{
    char32_t cp = 0;
    const std::size_t len = decodeUtf8(s, i, cp);
    return len != 0 && isStrictUtf8(cp, len) ? len : 0;
}

// The loop header has no increment, so each branch must advance i itself: one byte for ASCII and
// invalid input, the whole sequence for valid UTF-8.
void writeString(std::string& out, const std::string& s)
{
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        // Plain char may be signed; without the cast a byte such as 0xE2 would be negative and
        // pass for ASCII.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        const std::size_t len = utf8Length(s, i);
        if (len == 0) { // invalid byte: replacement character, as a lenient reader would show it
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. The length of 3 is tested first, which
        // keeps i + 1 and i + 2 inside the string.
        if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            const auto c2 = static_cast<unsigned char>(s[i + 2]);
            if (c2 == 0xA8 || c2 == 0xA9) {
                out += c2 == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
                continue;
            }
        }
        out.append(s, i, len);
        i += len;
    }
    out.push_back('"');
}

// The caller has already indented the line the value starts on, so only members and the closing
// bracket are indented here. In {"a":[1]} the 1 is at level 2 (four spaces) and its "]" at level 1
// (two).
void writeValue(std::string& out, const OrderedJson& v, int level)
{
    switch (v.type()) {
    case OrderedJson::value_t::object: {
        if (v.empty()) { out += "{}"; return; }
        out += "{\n";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ",\n";
            first = false;
            writeIndent(out, level + 1);
            writeString(out, it.key());
            out += ": ";
            writeValue(out, it.value(), level + 1);
        }
        out += "\n";
        writeIndent(out, level);
        out += "}";
        return;
    }
    case OrderedJson::value_t::array: {
        if (v.empty()) { out += "[]"; return; }
        out += "[\n";
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ",\n";
            first = false;
            writeIndent(out, level + 1);
            writeValue(out, e, level + 1);
        }
        out += "\n";
        writeIndent(out, level);
        out += "]";
        return;
    }
    case OrderedJson::value_t::string:
        writeString(out, v.get_ref<const std::string&>());
        return;
    default: // null, booleans and numbers print the same everywhere
        out += v.dump();
        return;
    }
}

} // namespace

std::string writeJson(const OrderedJson& value)
{
    std::string out;
    writeValue(out, value, 0);
    return out;
}

std::string jsonErrorText(const std::exception& e)
{
    std::string s = e.what();
    if (s.rfind("[json.exception.", 0) == 0) {
        if (auto p = s.find("] "); p != std::string::npos) s.erase(0, p + 2);
    }
    if (auto p = s.find("; last read"); p != std::string::npos) s.erase(p);
    return s;
}

} // namespace qv
