#pragma once
// A small filled circle: the status dot of the dashboard's environment rows.
#include <QColor>
#include <QWidget>

namespace qv {

// The round status dot of an environment row: 10 x 10, filled, no outline.
class ColoredDot : public QWidget {
    Q_OBJECT
public:
    explicit ColoredDot(const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {10, 10}; }
    QSize minimumSizeHint() const override { return {10, 10}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

QWidget* coloredDot(const QColor& color);

} // namespace qv
