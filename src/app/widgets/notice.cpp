#include "widgets/notice.h"

#include "theme/icons.h"
#include "theme/theme.h"
#include "widgets/widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

WarningMark::WarningMark(int size, QWidget* parent) : QWidget(parent)
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("警告"));
}

void WarningMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    icon(QStringLiteral("warning"), IconTone::Warning).paint(&painter, rect());
}

QFrame* makeNotice(const QString& heading, const QString& text, QPushButton* action)
{
    auto* card = new QFrame;
    card->setProperty("notice", true);
    card->setAccessibleName(heading);
    card->setAccessibleDescription(text);
    auto* box = new QHBoxLayout(card);
    box->setContentsMargins(14, 10, 12, 10);
    box->setSpacing(12);
    box->addWidget(new WarningMark(24), 0, Qt::AlignTop);

    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    QLabel* head = makeLabel(heading, {.bold = true, .wrap = true});
    head->setObjectName(QStringLiteral("noticeHeading"));
    QLabel* body = makeLabel(text, {.wrap = true});
    body->setObjectName(QStringLiteral("noticeText"));
    for (QLabel* l : {head, body}) {
        // Wrapped lines take the card's width, not the width of their longest word; the policy
        // keeps the height that follows from the width, which wrapping set.
        QSizePolicy policy = l->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
        l->setSizePolicy(policy);
        words->addWidget(l);
    }
    box->addLayout(words, 1);
    if (action) {
        // A screen reader says why the button is there.
        action->setAccessibleDescription(heading);
        box->addWidget(action, 0, Qt::AlignVCenter);
    }
    return card;
}

QWidget* makeHint(const QString& text, bool dark)
{
    auto* hint = new QWidget;
    auto* box = new QHBoxLayout(hint);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    box->addWidget(new WarningMark(18), 0, Qt::AlignVCenter);
    // One line: a wrapped label centred under a button gets the width of its first words only.
    QLabel* line = makeLabel(text, {.bold = true, .color = warningInk(dark)});
    line->setObjectName(QStringLiteral("hintText"));
    box->addWidget(line);
    box->addStretch(1);
    return hint;
}

QLabel* hintLabel(QWidget* hint) { return hint ? hint->findChild<QLabel*>(QStringLiteral("hintText")) : nullptr; }

} // namespace qv
