#pragma once
// The families of the program's text font, shared with the start-up benchmark's floor.
#include <QStringList>

namespace qv {

// The Chinese UI font of this platform first.
inline QStringList uiFontFamilies()
{
#ifdef Q_OS_WIN
    // The system's font fallback covers Windows versions without YaHei UI.
    return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Segoe UI")};
#else
    // fontconfig would otherwise pick the Japanese shapes of the CJK fonts.
    return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")};
#endif
}

} // namespace qv
