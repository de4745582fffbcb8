#pragma once
// The home page's script-output view, shared by the page (home.cpp) and the installer run
// (installer.cpp), and where its scroll step puts it.
#include <QPlainTextEdit>

namespace qv {

// Made once in the program's life and moved into every new build of the home page. Its text is
// always the lines of `homeLogLines`, each followed by "\n"; new lines extend it, and only a
// text the user typed into (or a replaced list of lines) is written whole again.
class HomeLogView : public QPlainTextEdit {
public:
    HomeLogView();

    // Lines of `homeLogLines` the text holds; -1 when the text no longer matches them.
    qsizetype shownLines = 0;
    // Scroll steps taken so far (each burst of lines ends in one).
    int scrollSteps = 0;
    // Full rewrites so far.
    int rewrites = 0;

    // Writes `lines` as the whole text, or appends `lines[shownLines..]` when the text still
    // matches; the text cursor ends at the end either way.
    void sync(const QStringList& lines);

private:
    bool ownEdit_ = false;
};

// Where the scroll step puts the view: the text's height estimated as lineCount (at least 1)
// lines of lineHeight plus padding; taller than the view, the offset shows its end, else 0.
struct LogScrollTarget {
    int contentHeight;
    int offset;
};
LogScrollTarget logScrollTarget(int lineCount, int viewHeight, int lineHeight = 20, int padding = 8);

inline constexpr int kLogScrollDelayMs = 30;

} // namespace qv
