/*
 * Supplies the fixed table of npm registries, whose row numbers the speed test's results share,
 * and turns one measured result into display text.
 */
#include "services/npm_mirrors.h"

#include "core/common/urls.h"

namespace qv {

const std::array<Mirror, 4>& npmMirrors()
{
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const std::array<Mirror, 4> mirrors = {{
        {QStringLiteral("官方 ") + QString::fromUtf8(urls::npmOfficial), urls::npmOfficial},
        {QStringLiteral("淘宝/阿里云 ") + QString::fromUtf8(urls::npmTaobao), urls::npmTaobao},
        {QStringLiteral("腾讯云 ") + QString::fromUtf8(urls::npmTencent), urls::npmTencent},
        {QStringLiteral("华为云 ") + QString::fromUtf8(urls::npmHuawei), urls::npmHuawei},
    }};
    return mirrors;
}

QString speedText(const SpeedResult& r)
{
    return r.ok ? QStringLiteral("%1 ms").arg(r.ms) : QStringLiteral("失败 (%1)").arg(r.failure);
}

} // namespace qv
