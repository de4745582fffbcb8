#pragma once
// Pieces of the dashboard that other code and the tests reach directly.
#include <QColor>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace qv {

struct UI;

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

// Opens an address in the default browser; returns false when the system refused.
// Tests install a recorder instead of the real browser; an empty function restores it.
using UrlOpener = std::function<bool(const QUrl&)>;
void setUrlOpener(UrlOpener opener);

// The header links: logs the address and opens it, whatever happens then is not reported.
void openURL(UI& ui, const QString& address);
// The manual-download buttons: logs `line`, then a parse or open failure.
void openDownloadPage(UI& ui, const QString& line, const QString& address);

} // namespace qv
