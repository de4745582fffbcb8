/*
 * Shows text that grows at its end, with a transparent base so the parent shows through; setLines
 * and appendLine both finish with followEnd.
 */
#include "widgets/log_view.h"

#include <QScrollBar>
#include <QTextCursor>

namespace qv {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTabChangesFocus(true); // Tab leaves the log for the next control
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("活动日志"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

void LogView::setLines(const QStringList& lines)
{
    QString text;
    for (const QString& l : lines) text += l + QLatin1Char('\n');
    setPlainText(text);
    followEnd();
}

void LogView::appendLine(const QString& line)
{
    // A separate cursor edits the document directly: the read-only mode stops the user's typing,
    // not this.
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(line + QLatin1Char('\n'));
    followEnd();
}

void LogView::followEnd()
{
    QScrollBar* bar = verticalScrollBar();
    // A maximum of 0 means the text fits.
    if (bar->maximum() > 0) bar->setValue(bar->maximum());
}

} // namespace qv
