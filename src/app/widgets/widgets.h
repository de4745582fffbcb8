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

class QApplication;
class QScrollArea;
class QTimer;

namespace qv {

enum class Importance { Low, Medium, High, Success, Warning, Danger };

// A button drawn at an importance level; the icon is optional. The visible text (or, for an
// icon-only button, `accessibleName`) becomes the accessible name.
QPushButton* makeButton(const QString& text, const QString& iconName, Importance importance,
                        const QString& accessibleName = QString());
void setImportance(QPushButton* button, Importance importance);
Importance importanceOf(const QPushButton* button);

// A button whose work is under way: it keeps its text, takes no second click and says it is busy.
void showBusy(QPushButton* button, bool busy);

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

// A card without title whose content keeps the theme's padding from the card's edge; `content`
// must have its layout.
QFrame* makePaddedCard(QWidget* content);

QFrame* makeSeparator();

// The theme's padding, in pixels: the margin of pages and cards and the gap between cards.
int padding();

// Makes `scroll` a frameless area that scrolls `body` vertically only. Call it once the area is in
// its page and `body` is complete: the area measures its whole body again at every style change
// and layout request, as often as once per pixel of its scroll bar's width while it has not got
// its size, and a subtree moved under a new parent has its style changed throughout. An area not
// yet polished gets `body` when it is (before it is first shown): taking it measures all of it,
// and that is then no part of the page's build. `fullWidth`: the area is never narrower than the
// body's smallest width, so that it only ever scrolls vertically.
void setUpScrollColumn(QScrollArea* scroll, QWidget* body, bool fullWidth = false);

// A page of cards: a bold title with `actions` at the right edge, over the cards in a
// vertically scrolling list (named `scrollName`).
QWidget* makeCardListPage(const QString& title, const std::vector<QPushButton*>& actions,
                          const std::vector<QWidget*>& cards, const QString& scrollName = QString());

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

// Windows' keyboard rules for buttons everywhere in the program: Enter, like Space, presses the
// focused button (Qt does this only inside dialogs), and a button the keyboard moved to carries
// the property keyboardFocus, which the style sheet marks. Installing twice is harmless.
void installKeyboardConventions(QApplication& app);

// A modal yes/no question over `parent`. Tests replace the answer with setConfirmHandler.
bool confirmDialog(QWidget* parent, const QString& title, const QString& message);
using ConfirmHandler = std::function<bool(const QString& title, const QString& message)>;
void setConfirmHandler(ConfirmHandler handler); // empty: the real dialog

} // namespace qv
