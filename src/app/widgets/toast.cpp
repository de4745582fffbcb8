/*
 * Places and shows itself in its constructor, then ends through dismiss, called by its timer or by
 * a mouse press elsewhere. It deletes itself, so whoever creates it must not count on the pointer
 * afterwards.
 */
#include "widgets/toast.h"

#include "theme/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace qv {

Toast::Toast(const QString& text, QWidget* window) : QWidget(window), text_(text)
{
    setObjectName(QStringLiteral("toast"));
    setAccessibleName(text);
    // Clicks go through to the widgets below; eventFilter still sees them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    font_ = font();
    font_.setBold(true);
    font_.setPixelSize(static_cast<int>(currentTheme().Size(SizeRole::Text)));
    textWidth_ = QFontMetrics(font_).horizontalAdvance(text_);
    // The position is computed once; it does not follow later resizing.
    const int cx = static_cast<int>(window->width() * 0.5);
    const int top = window->height() - 80;
    // A 200 pixel text gives a widget 202 wide, while the painted background stays 160, starting
    // 21 in.
    const int w = qMax(kWidth, textWidth_ + 2);
    setGeometry(cx - w / 2, top, w, kHeight);
    qApp->installEventFilter(this);
    show();
    raise();
    QTimer::singleShot(kLifetimeMs, this, &Toast::dismiss);
}

QRect Toast::backgroundRect() const
{
    return QRect(x() + (width() - kWidth) / 2, y(), kWidth, kHeight);
}

void Toast::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect bg((width() - kWidth) / 2, 0, kWidth, kHeight);
    QPainterPath path;
    path.addRoundedRect(bg, 8, 8);
    p.fillPath(path, toastBg);
    p.setFont(font_);
    p.setPen(currentTheme().Color(ColorRole::ForegroundOnPrimary, currentTheme().variant));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

bool Toast::eventFilter(QObject*, QEvent* event)
{
    // Non-modal: a tap anywhere else closes it at once.
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        // The press may belong to another widget, so its global position is converted.
        const QPoint local = mapFromGlobal(me->globalPosition().toPoint());
        if (!rect().contains(local)) dismiss();
    }
    // The press still reaches its target.
    return false;
}

void Toast::dismiss()
{
    // The timer may fire after a press has already closed it.
    if (!isVisible()) return;
    qApp->removeEventFilter(this);
    hide();
    deleteLater();
}

} // namespace qv
