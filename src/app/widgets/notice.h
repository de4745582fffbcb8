#pragma once
// What the user must know to go on, shown where the user looks rather than in a log: a notice card
// (a warning mark, a bold first line, the text under it and the one button that helps) and a
// one-line hint beside the buttons it is about.
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace qv {

// A glyph of the icon font in the theme's warning orange, drawn at the widget's size (sharp at
// any scaling).
class WarningMark : public QWidget {
public:
    explicit WarningMark(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The card: `heading` in bold, `text` under it, `action` (may be null) at the right. Its labels are
// named "noticeHeading" and "noticeText".
QFrame* makeNotice(const QString& heading, const QString& text, QPushButton* action);

// A mark and one short line in the warning orange (`dark`: for the dark theme); the label is named
// "hintText".
QWidget* makeHint(const QString& text, bool dark);
QLabel* hintLabel(QWidget* hint);

} // namespace qv
