#pragma once
// A list of check boxes whose ticked texts are kept in the order they were ticked. The
// selection is the group's own: replacing the options keeps it, also for texts no longer shown.
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QVBoxLayout;

namespace qv {

class CheckGroup : public QWidget {
    Q_OBJECT
public:
    explicit CheckGroup(QWidget* parent = nullptr);

    void setOptions(const QStringList& options);
    const QStringList& options() const { return options_; }
    void setSelected(const QStringList& selected);
    const QStringList& selected() const { return selected_; }
    QList<QCheckBox*> boxes() const;

private:
    void rebuild();
    void syncChecks();
    QStringList options_;
    QStringList selected_;
    QVBoxLayout* layout_;
};

} // namespace qv
