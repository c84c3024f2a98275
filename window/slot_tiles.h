#pragma once
// One tile per slot of the running batch, in a strip below the batch's progress bar:
// readable from a step away (the slot's number and its state in large type, in the
// state's colour; the unit, the adapter and the slot's totals in smaller type), and
// low enough that four of them in one row leave the Provision tab's buttons, progress
// and check boxes in view at 1400 x 800. It follows a SlotBoard and shows nothing of
// its own; it hides itself while the board has no slots (a batch without slots).
//
// Tile k is named "slot_tile_k"; its labels "slot_number", "slot_state", "slot_detail",
// "slot_adapter" and "slot_totals". A text too long for its tile is cut with "…" and
// shown whole in its tooltip.

#include <QList>
#include <QString>
#include <QWidget>

#include "provisioning/slot_board.h"

class QGridLayout;

namespace korvane {

class SlotTile;

// The background of a tile in this phase ("#RRGGBB"): the tool's colours, green for a
// success, red for a failure, yellow for a warning or a unit to remove, light blue while
// writing, grey while waiting.
QString slot_phase_colour(SlotPhase phase);

class SlotTiles : public QWidget {
    Q_OBJECT
public:
    // Tiles per row unless set otherwise: four slots in one strip.
    static constexpr int COLUMNS = 4;

    explicit SlotTiles(const SlotBoard &board, QWidget *parent = nullptr);

    // Tiles per row (at least 1): fewer where the strip stands in a narrower place.
    void set_columns(int columns);
    int columns() const { return columns_; }

    int tile_count() const { return tiles_.size(); }
    // Tile of slot `number` (1-based), or null.
    QWidget *tile(int number) const;

private:
    void rebuild();
    void show_slot(int number);

    const SlotBoard &board_;
    QGridLayout *grid_ = nullptr;
    QList<SlotTile *> tiles_;
    int columns_ = COLUMNS;
};

}  // namespace korvane
