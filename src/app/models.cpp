/*
 * Returns a titled placeholder as the model settings page; provider cards are null and the dialog
 * functions do nothing.
 */
#include "placeholder.h"
#include "ui.h"

namespace qv {

QWidget* UI::buildModels() { return placeholderPage(QStringLiteral("模型配置")); }
QWidget* UI::buildProviderCard(const std::string&, const ProviderConfig&, const std::string&) { return nullptr; }
void UI::showAddProviderDialog() {}
void UI::showEditProviderDialog(const std::string&, const ProviderConfig&) {}

} // namespace qv
