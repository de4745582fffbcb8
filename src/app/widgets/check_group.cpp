/*
 * Keeps an ordered list of ticked texts and shows it as check boxes. A click changes the list
 * first, and syncChecks then sets the boxes from it, so the list decides and the boxes follow.
 */
#include "widgets/check_group.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qv {

CheckGroup::CheckGroup(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addStretch(1);
}

void CheckGroup::setOptions(const QStringList& options)
{
    options_ = options;
    rebuild();
}

void CheckGroup::setSelected(const QStringList& selected)
{
    selected_ = selected;
    syncChecks();
}

QList<QCheckBox*> CheckGroup::boxes() const
{
    QList<QCheckBox*> list;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* box = qobject_cast<QCheckBox*>(layout_->itemAt(i)->widget())) list.append(box);
    return list;
}

void CheckGroup::rebuild()
{
    for (QCheckBox* box : boxes()) {
        // boxes() reads the layout, so taking the box out hides it from syncChecks at once, though
        // its deletion waits for the event loop.
        layout_->removeWidget(box);
        box->deleteLater();
    }
    int at = 0;
    for (const QString& text : options_) {
        auto* box = new QCheckBox(text, this);
        connect(box, &QCheckBox::toggled, this, [this, text](bool on) {
            // A new tick goes to the end; an untick drops the text wherever it stood.
            if (on) {
                if (!selected_.contains(text)) selected_.append(text);
            } else {
                selected_.removeAll(text);
            }
            syncChecks();
        });
        // The index stays below the constructor's stretch, so the boxes keep to the top.
        layout_->insertWidget(at++, box);
    }
    syncChecks();
}

void CheckGroup::syncChecks()
{
    for (QCheckBox* box : boxes()) {
        // Without the blocker, setChecked would fire toggled and change selected_ from inside the
        // update.
        const QSignalBlocker block(box);
        box->setChecked(selected_.contains(box->text()));
    }
}

} // namespace qv
