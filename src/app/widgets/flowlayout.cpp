#include "widgets/flowlayout.h"

#include <QWidget>

namespace qv {
namespace {

// The item's minimum size, hidden widgets included: Qt reports 0 x 0 for a hidden widget's
// item, but the rows keep its place.
QSize minOf(QLayoutItem* item)
{
    QWidget* w = item->widget();
    if (!w) return item->minimumSize();
    const QSize hint = w->minimumSizeHint();
    QSize s(w->minimumWidth() > 0 ? w->minimumWidth() : hint.width(),
            w->minimumHeight() > 0 ? w->minimumHeight() : hint.height());
    return s.expandedTo(QSize(0, 0)).boundedTo(w->maximumSize());
}

} // namespace

FlowLayout::FlowLayout(int gap, QWidget* parent) : QLayout(parent), gap_(gap)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const { return items_.value(index); }

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = 0, y = 0, rowH = 0;
    for (QLayoutItem* item : items_) {
        const QSize s = minOf(item);
        // The first item of a row stays even when it alone is too wide.
        if (x > 0 && x + s.width() > area.width()) {
            y += rowH + gap_;
            x = 0;
            rowH = 0;
        }
        const QRect r(area.topLeft() + QPoint(x, y), s);
        // Hidden widgets keep their place; QWidgetItem would skip them.
        if (QWidget* w = item->widget()) w->setGeometry(r);
        else item->setGeometry(r);
        x += s.width() + gap_;
        rowH = qMax(rowH, s.height());
    }
}

QSize FlowLayout::minimumSize() const
{
    int width = 0, height = 0;
    for (QLayoutItem* item : items_) {
        const QSize s = minOf(item);
        width += s.width() + gap_;
        height = qMax(height, s.height());
    }
    if (width > 0) width -= gap_;
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

} // namespace qv
