/*
 * Supplies a placeholder as the skills page; asking for a row yields null.
 */
#include "placeholder.h"
#include "ui.h"

namespace qv {

QWidget* UI::buildSkills() { return placeholderPage(QStringLiteral("技能管理")); }
QWidget* UI::buildSkillRow(int, const QString&, const QString&, bool) { return nullptr; }

} // namespace qv
