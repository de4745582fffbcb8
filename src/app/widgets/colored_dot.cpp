/*
 * Fills an antialiased ellipse over the widget's whole rectangle; the fixed square size makes it a
 * circle, and its colour is set once at construction.
 */
#include "widgets/colored_dot.h"

#include <QPainter>

namespace qv {

ColoredDot::ColoredDot(const QColor& color, QWidget* parent) : QWidget(parent), color_(color)
{
    setFixedSize(10, 10);
    setProperty("dotColor", color);
}

void ColoredDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

QWidget* coloredDot(const QColor& color) { return new ColoredDot(color); }

} // namespace qv
