/*
 * Decodes one UTF-8 sequence from its bit patterns and leaves strictness to a second test on the
 * value and length, so a caller can tell malformed bytes from forbidden values.
 */
#include "core/common/utf8.h"

namespace qv {

std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

bool isStrictUtf8(char32_t cp, std::size_t length)
{
    // The bytes C0 80 decode to 0 with length 2: overlong, since one byte would do.
    const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    return !overlong && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

} // namespace qv
