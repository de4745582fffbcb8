#pragma once
// Our own JSON writer: both settings files have an exact on-disk form (two-space indent, keys in
// the order the document holds them, <>& and U+2028/9 escaped, no final line break) that no
// library writer produces byte for byte.
#include <nlohmann/json.hpp>

#include <exception>
#include <string>

namespace qv {

using OrderedJson = nlohmann::ordered_json;

std::string writeJson(const OrderedJson& value);

// The parser's error text without the input it quotes (which may be an API key).
std::string jsonErrorText(const std::exception& e);

} // namespace qv
