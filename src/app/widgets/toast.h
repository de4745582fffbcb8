#pragma once
// A short outcome message at the bottom centre of the window, gone after 2 seconds.
#include <QWidget>

namespace qv {

class Toast : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 36;
    static constexpr int kLifetimeMs = 2000;

    Toast(const QString& text, QWidget* window);
    QString text() const { return text_; }
    // The rounded background in window coordinates (160 x 36; the text may reach past it).
    QRect backgroundRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dismiss();
    QString text_;
    QFont font_;
    int textWidth_ = 0;
};

} // namespace qv
