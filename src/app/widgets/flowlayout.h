#pragma once
// Places its items left to right at their minimum sizes and wraps to a new row when the next
// one does not fit. Its own minimum size is that of a single row.
#include <QLayout>
#include <QList>

namespace qv {

class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(int gap, QWidget* parent = nullptr);
    ~FlowLayout() override;

    int gap() const { return gap_; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;

private:
    int gap_;
    QList<QLayoutItem*> items_;
};

} // namespace qv
