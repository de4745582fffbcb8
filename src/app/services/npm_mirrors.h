#pragma once
// The four npm registries the program offers, and how a measured time of one reads.
#include "services/speedtest.h"

#include <QString>

#include <array>
#include <string_view>

namespace qv {

struct Mirror {
    QString label;
    std::string_view url;
};

// Option labels and registry addresses, row by row, in the order the selector lists them.
const std::array<Mirror, 4>& npmMirrors();

// "<n> ms", or "失败 (<reason>)".
QString speedText(const SpeedResult& r);

} // namespace qv
