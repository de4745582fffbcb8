/*
 * Fetches the assistant's model list through its command line, and holds the text helpers for
 * model ids, provider labels and key display. FetchModels runs the command and hands its output to
 * decodeModelList, which reads each item with typed helpers; these throw BadMember, and the
 * decoder turns that into an error naming the item. modelOptionText and collectSelectedModels are
 * a pair, one building the option text and the other cutting it back to the key. The provider
 * lookups walk the constant table knownProviders from the top.
 */
#include "core/settings/models.h"

#include "core/common/utf8.h"
#include "core/process/process.h"
#include "core/settings/assistant_config.h"
#include "core/settings/jsonread.h"
#include "core/settings/jsonwrite.h"

#include <limits>

namespace qv {
namespace {

// Carries the readable half of a message from the read helpers to decodeModelList, which puts the
// item's number in front.
struct BadMember {
    std::string text;
};

void readText(const OrderedJson& obj, const char* key, std::string& out)
{
    if (const OrderedJson* m = member(obj, key)) {
        if (!m->is_string()) throw BadMember{std::string("\"") + key + "\" 应为文本"};
        out = m->get<std::string>();
    }
}

void readBool(const OrderedJson& obj, const char* key, bool& out)
{
    if (const OrderedJson* m = member(obj, key)) {
        if (!m->is_boolean()) throw BadMember{std::string("\"") + key + "\" 应为 true 或 false"};
        out = m->get<bool>();
    }
}

void readInt(const OrderedJson& obj, const char* key, std::int64_t& out)
{
    if (const OrderedJson* m = member(obj, key)) {
        // The parser stores non-negative integers as unsigned, so those are checked against the
        // signed maximum: 9223372036854775807 passes, one more is refused. Negative integers are
        // already signed. A number written as 4096.0 is a float and is refused.
        const bool fits = m->is_number_unsigned()
                              ? m->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                              : m->is_number_integer();
        if (!fits) throw BadMember{std::string("\"") + key + "\" 应为整数"};
        out = m->get<std::int64_t>();
    }
}

// A null element becomes an empty text, so the list keeps its length. A throw can leave out partly
// filled; decodeModelList discards that item.
void readTextList(const OrderedJson& obj, const char* key, std::vector<std::string>& out)
{
    if (const OrderedJson* m = member(obj, key)) {
        const BadMember bad{std::string("\"") + key + "\" 应为文本列表"};
        if (!m->is_array()) throw bad;
        for (const auto& e : *m) {
            if (e.is_null()) out.emplace_back();
            else if (e.is_string()) out.push_back(e.get<std::string>());
            else throw bad;
        }
    }
}

// Covers the ideographic space U+3000 common in Chinese input, but not the zero-width space
// U+200B, which lies just past the range in the default branch.
bool isUnicodeSpace(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Returns a view into the argument, so the text behind it must outlive the result. Trimming stops
// at the first byte that does not decode.
std::string_view trimSpace(std::string_view s)
{
    while (!s.empty()) {
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(s, 0, cp);
        if (len == 0 || !isUnicodeSpace(cp)) break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        // Steps back over at most three continuation bytes to reach the start of the last
        // character. For "a" followed by U+3000 (61 E3 80 80) start goes 3, 2, 1, and the three
        // bytes from E3 are removed.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(s, start, cp);
        // The sequence has to end exactly at the end of the text. With bytes 20 80 the decoder
        // finds a one-byte space at 0, and without this test the stray 80 would be cut in its
        // place.
        if (len == 0 || start + len != s.size() || !isUnicodeSpace(cp)) break;
        s.remove_suffix(len);
    }
    return s;
}

} // namespace

// All or nothing: models are handed over once every item has decoded, so a result with an error
// has an empty list.
FetchModelsResult decodeModelList(const std::string& bytes)
{
    FetchModelsResult res;
    OrderedJson doc;
    if (jsonNestingExceeds(bytes)) {
        res.err = Error::make("模型列表不是有效的 JSON: 嵌套超过 " + std::to_string(maxJsonDepth) + " 层");
        return res;
    }
    try {
        doc = OrderedJson::parse(bytes);
    } catch (const std::exception& e) {
        res.err = Error::make("模型列表不是有效的 JSON: " + jsonErrorText(e));
        return res;
    }
    if (doc.is_null()) return res;
    if (!doc.is_array()) {
        res.err = Error::make("模型列表格式不符: 应为列表");
        return res;
    }
    std::vector<FetchedModel> models;
    std::size_t index = 0;
    for (const auto& item : doc) {
        // Raised before use, so messages count from 1: in [{"key":"a"},{"name":5}] the error names
        // item 2, and "a" is not returned either.
        ++index;
        FetchedModel m;
        // A null item stays in the list as a model with empty fields.
        if (!item.is_null()) {
            try {
                if (!item.is_object()) throw BadMember{"应为对象"};
                readText(item, "key", m.Key);
                readText(item, "name", m.Name);
                readText(item, "input", m.Input);
                readInt(item, "contextWindow", m.ContextWindow);
                readBool(item, "local", m.Local);
                readBool(item, "available", m.Available);
                readTextList(item, "tags", m.Tags);
                readBool(item, "missing", m.Missing);
            } catch (const BadMember& bad) {
                res.err = Error::make("模型列表格式不符: 第 " + std::to_string(index) + " 项 " + bad.text);
                return res;
            }
        }
        models.push_back(std::move(m));
    }
    res.models = std::move(models);
    return res;
}

FetchModelsResult FetchModels()
{
    // Standard output alone: warnings the assistant prints on standard error must not spoil the JSON.
    Output out = runHiddenStdout("quorvane", {"models", "list", "--all", "--json"});
    // When the run reports an error, that error is returned and any captured output is left
    // undecoded.
    if (out.err) {
        FetchModelsResult res;
        res.err = out.err;
        return res;
    }
    return decodeModelList(out.bytes);
}

std::vector<std::string> parseModels(const std::string& text)
{
    std::vector<std::string> ids;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        // For the last piece comma is npos and substr takes all that remains. The break must stay
        // ahead of remove_prefix: npos + 1 wraps to 0, nothing would be removed and the loop would
        // not end. " a, ,b" gives "a" and "b"; order and duplicates are kept.
        const std::string_view piece = trimSpace(rest.substr(0, comma));
        if (!piece.empty()) ids.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return ids;
}

std::vector<std::string> collectSelectedModels(const std::vector<std::string>& selection)
{
    std::vector<std::string> ids;
    for (const std::string& text : selection) {
        // The first " (" is used because names may hold brackets themselves: "m1 (Large (beta))"
        // gives "m1", where a search from the end would give "m1 (Large".
        const std::size_t pos = text.find(" (");
        ids.push_back(pos != std::string::npos && pos > 0 ? text.substr(0, pos) : text);
    }
    return ids;
}

// The " (" here must stay the same as the one collectSelectedModels searches for.
std::string modelOptionText(const FetchedModel& m) { return m.Key + " (" + m.Name + ")"; }

// Labels keep the table's order, so an index into this list is also the row in knownProviders.
std::vector<std::string> getProviderOptions()
{
    std::vector<std::string> labels;
    for (const KnownProvider& p : knownProviders) labels.emplace_back(p.Label);
    return labels;
}

// The match is exact, including case. The "custom" row has an empty BaseURL as well, so test Key
// to tell it from no match.
KnownProvider findProviderByLabel(std::string_view label)
{
    for (const KnownProvider& p : knownProviders)
        if (p.Label == label) return p;
    return {};
}

std::string findProviderLabel(std::string_view key)
{
    for (const KnownProvider& p : knownProviders)
        if (p.Key == key) return std::string(p.Label);
    return std::string(key);
}

// At 8 bytes or fewer the two visible ends would cover the whole key. "abcdefghijkl" shows as
// "abcd...ijkl"; an empty key also gives "***".
std::string maskKey(std::string_view key)
{
    if (key.size() <= 8) return "***";
    return std::string(key.substr(0, 4)) + "..." + std::string(key.substr(key.size() - 4));
}

} // namespace qv
