#pragma once
// Small building blocks shared by the pages.
#include "theme/theme.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QTimer;

namespace qv {

enum class Importance { Low, Medium, High, Success, Warning, Danger };

// A button drawn at an importance level; the icon is optional. The visible text (or, for an
// icon-only button, `accessibleName`) becomes the accessible name.
QPushButton* makeButton(const QString& text, const QString& iconName, Importance importance,
                        const QString& accessibleName = QString());
void setImportance(QPushButton* button, Importance importance);
Importance importanceOf(const QPushButton* button);

struct LabelStyle {
    bool bold = false;
    bool italic = false;
    int pixelSize = 0; // 0: the theme's text size
    QColor color;      // invalid: the palette's text colour
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool wrap = false;
};
QLabel* makeLabel(const QString& text, const LabelStyle& style = {});

// A card: optional title and subtitle over the content.
QFrame* makeCard(const QString& title, const QString& subtitle, QWidget* content);

QFrame* makeSeparator();

// A page of cards: a bold title with `action` at the right edge, over the cards in a
// vertically scrolling list.
QWidget* makeCardListPage(const QString& title, QPushButton* action, const std::vector<QWidget*>& cards);

// An animated busy indicator of a fixed size.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size, QWidget* parent = nullptr);
    void start();
    void stop();
    bool isAnimated() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};

// A modal yes/no question over `parent`. Tests replace the answer with setConfirmHandler.
bool confirmDialog(QWidget* parent, const QString& title, const QString& message);
using ConfirmHandler = std::function<bool(const QString& title, const QString& message)>;
void setConfirmHandler(ConfirmHandler handler); // empty: the real dialog

} // namespace qv
