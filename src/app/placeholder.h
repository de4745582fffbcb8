#pragma once
// A page that has not been built yet: its title only.
#include "widgets.h"

#include <QVBoxLayout>

namespace qv {

inline QWidget* placeholderPage(const QString& title)
{
    auto* page = new QWidget;
    auto* box = new QVBoxLayout(page);
    box->addWidget(makeLabel(title, {.bold = true}));
    box->addStretch(1);
    return page;
}

} // namespace qv
