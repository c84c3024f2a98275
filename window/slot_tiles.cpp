#include "window/slot_tiles.h"

#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>

namespace korvane {

namespace {

// A one-line label that never widens its tile: a text longer than the label is cut with
// "…" and shown whole in the tooltip.
class CutLabel : public QLabel {
public:
    explicit CutLabel(const char *name) {
        setObjectName(QString::fromLatin1(name));
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void set_full_text(const QString &text) {
        full_ = text;
        setToolTip(text);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, qMax(0, contentsRect().width()))); }

    QString full_;
};

QString label_style(int px, bool bold, const char *colour) {
    return QStringLiteral("color: %1; font-size: %2px;%3")
        .arg(QString::fromLatin1(colour))
        .arg(px)
        .arg(bold ? QStringLiteral(" font-weight: bold;") : QString());
}

}  // namespace

QString slot_phase_colour(SlotPhase phase) {
    switch (phase) {
    case SlotPhase::Done:
        return QStringLiteral("#C8E6C9");
    case SlotPhase::Failed:
        return QStringLiteral("#FFCDD2");
    case SlotPhase::Warned:
    case SlotPhase::Remove:
        return QStringLiteral("#FFF9C4");
    case SlotPhase::Writing:
        return QStringLiteral("#BBDEFB");
    case SlotPhase::Waiting:
    case SlotPhase::Ended:
        break;
    }
    return QStringLiteral("#EEEEEE");
}

// One slot: its number large on the left; on the right its state large, under it the
// unit and then the adapter with the slot's totals, smaller.
class SlotTile : public QFrame {
public:
    explicit SlotTile(int number) {
        setObjectName(QStringLiteral("slot_tile_%1").arg(number));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(8, 2, 8, 2);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(0);
        number_ = new QLabel(QString::number(number));
        number_->setObjectName(QStringLiteral("slot_number"));
        number_->setStyleSheet(label_style(30, true, "#37474F"));
        number_->setAlignment(Qt::AlignCenter);
        state_ = new CutLabel("slot_state");
        state_->setStyleSheet(label_style(18, true, "#212121"));
        detail_ = new CutLabel("slot_detail");
        detail_->setStyleSheet(label_style(12, false, "#212121"));
        adapter_ = new CutLabel("slot_adapter");
        adapter_->setStyleSheet(label_style(11, false, "#616161"));
        // The totals keep their room; a long adapter name is cut first.
        totals_ = new QLabel;
        totals_->setObjectName(QStringLiteral("slot_totals"));
        totals_->setStyleSheet(label_style(11, false, "#616161"));
        totals_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(number_, 0, 0, 3, 1);
        grid->addWidget(state_, 0, 1, 1, 2);
        grid->addWidget(detail_, 1, 1, 1, 2);
        grid->addWidget(adapter_, 2, 1);
        grid->addWidget(totals_, 2, 2);
        grid->setColumnStretch(1, 1);
    }

    void show_view(const SlotView &view) {
        setStyleSheet(
            QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid #9E9E9E; border-radius: 4px; }")
                .arg(objectName(), slot_phase_colour(view.phase)));
        state_->set_full_text(view.state);
        detail_->set_full_text(view.detail);
        // The address first: the name is the part a narrow tile cuts.
        adapter_->set_full_text(view.adapter.name.isEmpty()
                                    ? view.adapter.address
                                    : QStringLiteral("%1 · %2").arg(view.adapter.address, view.adapter.name));
        totals_->setText(QStringLiteral("成功 %1 / 失败 %2").arg(view.totals.ok).arg(view.totals.fail));
    }

private:
    QLabel *number_ = nullptr;
    CutLabel *state_ = nullptr;
    CutLabel *detail_ = nullptr;
    CutLabel *adapter_ = nullptr;
    QLabel *totals_ = nullptr;
};

SlotTiles::SlotTiles(const SlotBoard &board, QWidget *parent) : QWidget(parent), board_(board) {
    setObjectName(QStringLiteral("slot_tiles"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(6);
    // Rows closer than columns: two rows of tiles fit beside a taller batch panel.
    grid_->setVerticalSpacing(4);
    connect(&board_, &SlotBoard::slots_changed, this, &SlotTiles::rebuild);
    connect(&board_, &SlotBoard::slot_changed, this, &SlotTiles::show_slot);
    rebuild();
}

QWidget *SlotTiles::tile(int number) const {
    return number >= 1 && number <= tiles_.size() ? tiles_.at(number - 1) : nullptr;
}

void SlotTiles::rebuild() {
    qDeleteAll(tiles_);
    tiles_.clear();
    for (int column = 0; column < grid_->columnCount(); ++column)
        grid_->setColumnStretch(column, 0);
    const int count = board_.slot_count();
    for (int number = 1; number <= count; ++number) {
        auto *tile = new SlotTile(number);
        tiles_.push_back(tile);
        grid_->addWidget(tile, (number - 1) / columns_, (number - 1) % columns_);
        // At once, also in a strip already on screen (a layout would show it only later).
        tile->show();
        tile->show_view(board_.slot_view(number));
    }
    // Equal columns: a tile's width does not depend on its texts.
    for (int column = 0; column < qMin(count, columns_); ++column)
        grid_->setColumnStretch(column, 1);
    setVisible(count > 0);
}

void SlotTiles::set_columns(int columns) {
    columns_ = qMax(1, columns);
    rebuild();
}

void SlotTiles::show_slot(int number) {
    if (SlotTile *tile = number >= 1 && number <= tiles_.size() ? tiles_.at(number - 1) : nullptr)
        tile->show_view(board_.slot_view(number));
}

}  // namespace korvane
