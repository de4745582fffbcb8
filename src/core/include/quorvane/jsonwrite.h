#pragma once
// Our own JSON writer: both settings files have an exact on-disk form (two-space indent, keys in
// the order the document holds them, <>& and U+2028/9 escaped, no final line break) that no
// library writer produces byte for byte.
#include <nlohmann/json.hpp>

#include <string>

namespace qv {

using OrderedJson = nlohmann::ordered_json;

std::string writeJson(const OrderedJson& value);

} // namespace qv
