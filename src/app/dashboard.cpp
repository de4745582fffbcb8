/*
 * Builds a titled placeholder page and adds the shared log view to its layout.
 */
#include "logs.h"
#include "placeholder.h"
#include "ui.h"

namespace qv {

QWidget* UI::buildDashboard()
{
    QWidget* page = placeholderPage(QStringLiteral("Quorvane 自动部署工具"));
    page->layout()->addWidget(dashboardLog);
    return page;
}

} // namespace qv
