#pragma once
// A read-only view of the activity log. Its text is always every line followed by "\n";
// new lines extend the text instead of rewriting it.
#include <QPlainTextEdit>
#include <QStringList>

namespace qv {

class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    void setLines(const QStringList& lines);
    void appendLine(const QString& line);
    // The scroll rule: when the text is taller than the view, show its end.
    void followEnd();
};

} // namespace qv
