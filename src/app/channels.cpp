/*
 * Returns a titled placeholder as the channels page; channel rows are null.
 */
#include "placeholder.h"
#include "ui.h"

namespace qv {

QWidget* UI::buildChannels() { return placeholderPage(QStringLiteral("频道设置")); }
QWidget* UI::buildChannelRow(int) { return nullptr; }

} // namespace qv
