/*
 * Builds plain widgets for the pages: buttons, labels, cards, scrolling pages, a spinner and a
 * yes/no dialog. Buttons carry their state as dynamic properties, which setImportance and the
 * keyboard filter write and the style sheet selects on, so a change on a drawn button needs a new
 * polish. The make functions return widgets without a parent, and the layout or container that
 * takes them becomes their owner.
 */
#include "widgets/widgets.h"

#include "theme/icons.h"

#include <QMessageBox>
#include <QPointer>
#include <QPainter>
#include <QStyle>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qv {
namespace {

// The names are the values the style sheet matches; a number outside the enum falls through to
// medium.
const char* importanceName(Importance i)
{
    switch (i) {
    case Importance::Low: return "low";
    case Importance::Medium: return "medium";
    case Importance::High: return "high";
    case Importance::Success: return "success";
    case Importance::Warning: return "warning";
    case Importance::Danger: return "danger";
    }
    return "medium";
}

ConfirmHandler& confirmHandler()
{
    // Built at first use and shared by setConfirmHandler and confirmDialog.
    static ConfirmHandler handler;
    return handler;
}

} // namespace

// Stores the level twice: as a name for the style sheet and as a number for importanceOf. An icon
// is set again in the tone that suits the fill, so iconName must already be there.
void setImportance(QPushButton* button, Importance importance)
{
    button->setProperty("importance", QString::fromLatin1(importanceName(importance)));
    button->setProperty("importanceLevel", static_cast<int>(importance));
    const bool filled = importance != Importance::Low && importance != Importance::Medium;
    const QString iconName = button->property("iconName").toString();
    if (!iconName.isEmpty()) button->setIcon(icon(iconName, filled ? IconTone::OnFilled : IconTone::Foreground));
    // The style sheet selects on the property: a button already drawn must be styled again
    // (a new one is styled when it is first shown).
    if (button->testAttribute(Qt::WA_WState_Polished)) {
        // Qt does not evaluate property selectors again when a property changes; unpolish and
        // polish force it.
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->update();
    }
}

Importance importanceOf(const QPushButton* button)
{
    // A button that never went through setImportance has no such property, and toInt then gives 0,
    // which is Low.
    return static_cast<Importance>(button->property("importanceLevel").toInt());
}

void showBusy(QPushButton* button, bool busy)
{
    if (!button) return;
    button->setEnabled(!busy);
    if (busy) button->setCursor(Qt::BusyCursor);
    else button->unsetCursor();
}

QPushButton* makeButton(const QString& text, const QString& iconName, Importance importance,
                        const QString& accessibleName)
{
    auto* b = new QPushButton(text);
    // Set before setImportance, which picks the icon from it.
    b->setProperty("iconName", iconName);
    b->setAccessibleName(accessibleName.isEmpty() ? text.trimmed() : accessibleName);
    b->setCursor(Qt::PointingHandCursor);
    setImportance(b, importance);
    return b;
}

QLabel* makeLabel(const QString& text, const LabelStyle& style)
{
    auto* l = new QLabel(text);
    // Text that looks like HTML is shown as typed.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setBold(style.bold);
    f.setItalic(style.italic);
    if (style.pixelSize > 0) f.setPixelSize(style.pixelSize);
    l->setFont(f);
    // An invalid colour leaves the palette alone, so the label keeps following its parent's.
    if (style.color.isValid()) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, style.color);
        l->setPalette(p);
        l->setProperty("fixedColor", style.color);
    }
    l->setAlignment(style.alignment);
    l->setWordWrap(style.wrap);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setAccessibleName(text);
    return l;
}

QFrame* makeCard(const QString& title, const QString& subtitle, QWidget* content)
{
    auto* card = new QFrame;
    card->setProperty("card", true);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(6);
    if (!title.isEmpty()) box->addWidget(makeLabel(title, {.bold = true, .pixelSize = 20}));
    if (!subtitle.isEmpty()) box->addWidget(makeLabel(subtitle, {.bold = false, .pixelSize = 16}));
    // content may be null, for a card of headings only; otherwise the card becomes its owner.
    if (content) box->addWidget(content);
    return card;
}

QFrame* makePaddedCard(QWidget* content)
{
    const int pad = padding();
    // These margins add to the 12 pixels makeCard leaves around its content.
    content->layout()->setContentsMargins(pad, pad, pad, pad);
    return makeCard(QString(), QString(), content);
}

QFrame* makeSeparator()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette p = line->palette();
    // A plain line is painted in WindowText. The colour is taken once, from the theme current at
    // creation.
    p.setColor(QPalette::WindowText, currentTheme().Color(ColorRole::Separator, currentTheme().variant));
    line->setPalette(p);
    return line;
}

int padding() { return static_cast<int>(currentTheme().Size(SizeRole::Padding)); }

namespace {

// Gives a scroll area its body when the area is polished.
class BodyAtPolish : public QObject {
public:
    BodyAtPolish(QScrollArea* scroll, QWidget* body, bool fullWidth)
        : QObject(scroll), body_(body), fullWidth_(fullWidth)
    {
    }

    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Polish) {
            watched->removeEventFilter(this);
            // The pointer clears itself if the body was destroyed before the area got polished.
            if (body_) giveBody(static_cast<QScrollArea*>(watched), body_, fullWidth_);
            // Deferred, because this object is still running its own filter.
            deleteLater();
        }
        return false;
    }

    static void giveBody(QScrollArea* scroll, QWidget* body, bool fullWidth)
    {
        // setWidget also shows the body that setUpScrollColumn hid.
        scroll->setWidget(body);
        // With a body at least 300 wide and a bar of 16, the area gets a minimum of 316, so the
        // bar takes nothing from the body.
        if (fullWidth)
            scroll->setMinimumWidth(body->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    }

private:
    QPointer<QWidget> body_;
    bool fullWidth_;
};

} // namespace

void setUpScrollColumn(QScrollArea* scroll, QWidget* body, bool fullWidth)
{
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls inside, and the area follows them; the area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    if (scroll->testAttribute(Qt::WA_WState_Polished)) {
        BodyAtPolish::giveBody(scroll, body, fullWidth);
        return;
    }
    // Where the area would put it, kept out of sight until then.
    body->setParent(scroll->viewport());
    // The viewport already owns the body, so it goes with the area even if that is never shown.
    body->hide();
    scroll->installEventFilter(new BodyAtPolish(scroll, body, fullWidth));
}

QWidget* makeCardListPage(const QString& title, const std::vector<QPushButton*>& actions,
                          const std::vector<QWidget*>& cards, const QString& scrollName)
{
    auto* header = new QHBoxLayout;
    header->addWidget(makeLabel(title, {.bold = true}));
    header->addStretch(1);
    for (QPushButton* action : actions) header->addWidget(action);

    const int pad = padding();
    // The frame first and the column's content last (see setUpScrollColumn).
    auto* page = new QWidget;
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(pad, pad, pad, pad);
    box->addLayout(header);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(scrollName);
    box->addWidget(scroll, 1);

    auto* holder = new QWidget;
    auto* list = new QVBoxLayout(holder);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(pad);
    for (QWidget* card : cards) list->addWidget(card);
    // The stretch takes the spare height, so a few cards stay at the top instead of spreading out.
    list->addStretch(1);
    setUpScrollColumn(scroll, holder);
    return page;
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("加载中"));
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, [this] {
        // 30 degrees every 50 ms makes a full turn in 12 steps, 600 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::start() { timer_->start(); }
void Spinner::stop() { timer_->stop(); }
bool Spinner::isAnimated() const { return timer_->isActive(); }

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the width but at least 2: 40 gives 4, 16 gives 2. Insetting the
    // circle by it keeps the stroke inside the widget.
    const int pen = qMax(2, width() / 10);
    QRectF r = rect().adjusted(pen, pen, -pen, -pen);
    QColor track = palette().color(QPalette::Mid);
    p.setPen(QPen(track, pen));
    p.drawEllipse(r);
    p.setPen(QPen(accentColor, pen, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and positive is counterclockwise, so the minus turns
    // the quarter arc clockwise.
    p.drawArc(r, -angle_ * 16, 90 * 16);
}

bool confirmDialog(QWidget* parent, const QString& title, const QString& message)
{
    // A set handler answers instead, and no dialog is built.
    if (confirmHandler()) return confirmHandler()(title, message);
    QMessageBox box(QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    // Every question here guards something that cannot be undone: Enter and Esc answer 否.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::WindowModal);
    return box.exec() == QMessageBox::Yes;
}

namespace {

class KeyboardConventions : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            auto* button = qobject_cast<QPushButton*>(watched);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // Enter on the keypad carries this flag; other modifiers, as in Ctrl+Enter, leave the
            // key to its usual handling.
            const auto mods = key->modifiers() & ~Qt::KeypadModifier;
            if (enter && mods == Qt::NoModifier && button && button->hasFocus() && button->isEnabled()) {
                // Holding the key clicks once; the repeats are swallowed.
                if (!key->isAutoRepeat()) button->click();
                return true;
            }
            break;
        }
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (auto* button = qobject_cast<QPushButton*>(watched)) {
                // As on Windows, the mark shows where the keyboard put the focus, not after a click.
                const auto reason = static_cast<QFocusEvent*>(event)->reason();
                // Losing focus gives false, which clears the mark.
                const bool keyboard = event->type() == QEvent::FocusIn &&
                                      (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                       reason == Qt::ShortcutFocusReason);
                // Restyle only on a change; an unset property counts as false.
                if (button->property("keyboardFocus").toBool() != keyboard) {
                    button->setProperty("keyboardFocus", keyboard);
                    button->style()->unpolish(button);
                    button->style()->polish(button);
                    button->update();
                }
            }
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void installKeyboardConventions(QApplication& app)
{
    static KeyboardConventions* filter = nullptr;
    // One filter for the process; removing it first keeps a second call from registering it twice.
    if (!filter) filter = new KeyboardConventions;
    app.removeEventFilter(filter);
    app.installEventFilter(filter);
}

void setConfirmHandler(ConfirmHandler handler) { confirmHandler() = std::move(handler); }

} // namespace qv
