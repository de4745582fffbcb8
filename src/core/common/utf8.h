#pragma once
// Reading UTF-8 text one code point at a time.
#include <cstddef>
#include <string_view>

namespace qv {

// The code point whose sequence starts at s[i] (i < s.size()), read by the shape of its bytes: a
// lead byte 00-7F, C0-DF, E0-EF or F0-F7 and as many continuation bytes 80-BF as it announces.
// Returns the sequence's length, or 0 when s[i] starts no complete sequence (cp is then
// meaningless). Overlong forms, surrogates and values past U+10FFFF pass: see isStrictUtf8.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// A sequence that decodeUtf8 read is also valid UTF-8: in its shortest form, not a surrogate,
// at most U+10FFFF.
bool isStrictUtf8(char32_t cp, std::size_t length);

} // namespace qv
