#include "pages/home/home_log_view.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace qv {

HomeLogView::HomeLogView()
{
    setObjectName(QStringLiteral("homeLog"));
    setAccessibleName(QStringLiteral("脚本输出"));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true); // Tab leaves the log for the next control
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The output of a long run would otherwise be kept twice, once as undo steps.
    document()->setUndoRedoEnabled(false);
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (!ownEdit_ && (removed != 0 || added != 0)) shownLines = -1;
    });
}

void HomeLogView::sync(const QStringList& lines)
{
    const qsizetype n = lines.size();
    const bool extend = shownLines >= 0 && shownLines <= n;
    if (extend && shownLines == n) return;

    QString text;
    for (qsizetype i = extend ? shownLines : 0; i < n; ++i) {
        text += lines[i];
        text += QLatin1Char('\n');
    }
    ownEdit_ = true;
    // A separate cursor leaves the view where it is (the scroll step moves it). The entry's own
    // cursor rides along when it sits at the end, and lands there after a whole rewrite.
    if (!extend) {
        document()->clear();
        ++rewrites;
    }
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(text);
    ownEdit_ = false;
    QTextCursor own = textCursor();
    if (!own.atEnd() || own.hasSelection()) {
        own.movePosition(QTextCursor::End);
        const int keep = verticalScrollBar()->value();
        setTextCursor(own);
        verticalScrollBar()->setValue(keep);
    }
    shownLines = n;
}

LogScrollTarget logScrollTarget(int lineCount, int viewHeight, int lineHeight, int padding)
{
    const int lines = lineCount > 0 ? lineCount : 1;
    const int contentHeight = lines * lineHeight + padding;
    return {contentHeight, contentHeight > viewHeight ? contentHeight - viewHeight : 0};
}

} // namespace qv
