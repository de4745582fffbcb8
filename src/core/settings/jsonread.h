#pragma once
// Reading the settings files' JSON documents.
#include "core/settings/jsonwrite.h"

namespace qv {

// The member `key` of an object, or nullptr when it is missing or null.
inline const OrderedJson* member(const OrderedJson& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

} // namespace qv
