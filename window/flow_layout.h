#pragma once
// A layout that sets its widgets side by side and starts a new row when the next one does
// not fit: a row of check boxes that takes one line in a wide window and wraps in a narrow
// one instead of widening it. Its height follows its width (heightForWidth).

#include <QLayout>
#include <QList>

namespace korvane {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int horizontal_spacing = 12, int vertical_spacing = 2);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return items_.size(); }
    QLayoutItem *itemAt(int index) const override { return items_.value(index); }
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // As wide as its widest item: it never asks for the width of one long row.
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect &rect) override;

private:
    // Places the items in `rect` (or only measures, with place false): the height used.
    int arrange(const QRect &rect, bool place) const;

    QList<QLayoutItem *> items_;
    int horizontal_spacing_;
    int vertical_spacing_;
};

}  // namespace korvane
