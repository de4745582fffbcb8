#include "placeholder.h"
#include "ui.h"

namespace qv {

QWidget* UI::buildSettings() { return placeholderPage(QStringLiteral("系统设置")); }
QWidget* UI::buildAboutCard() { return nullptr; }
QWidget* UI::buildConfigDirCard() { return nullptr; }
QWidget* UI::buildMirrorCard() { return nullptr; }

} // namespace qv
