// The Provision tab's frame: the single panel and the batch panel side by side, the
// slots' choice and tiles under the single panel, the batch progress bar and the batch's
// line below both panels, and a closing stretch, in a scroll area.
#include "window/provision_tab.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "window/batch_panel.h"
#include "window/single_panel.h"
#include "window/slot_chooser.h"
#include "window/slot_tiles.h"

namespace korvane {

QWidget *provision_tab(SinglePanel *single, BatchPanel *batch) {
    auto *tab = new QWidget;
    auto *layout = new QVBoxLayout(tab);
    // Side by side, the two panels fit the tabs' share of a 1400 x 800 window with both
    // main buttons, the batch's check boxes and its progress in view, and room to spare
    // for more check boxes; stacked, they were taller than that share and the batch's
    // start button sat below the fold.
    auto *panels = new QHBoxLayout;
    // The slots' choice (idle) and tiles (while a batch of slots runs) under the single
    // panel, in the room the taller batch panel leaves beside it: a strip of their own
    // below the panels, or the choice under the batch's boxes, would push the progress
    // bar or the batch's buttons below the fold.
    auto *single_column = new QVBoxLayout;
    single_column->addWidget(single);
    SlotTiles *tiles = batch->slot_tiles();
    tiles->set_columns(2);
    single_column->addWidget(tiles);
    single_column->addWidget(batch->slot_chooser());
    single_column->addStretch();
    panels->addLayout(single_column, 1);
    panels->addWidget(batch, 1, Qt::AlignTop);
    layout->addLayout(panels);
    batch->refresh_slots();

    for (QWidget *widget : batch->progress_widgets())
        layout->addWidget(widget);
    layout->addStretch();

    // A smaller window than 1400 x 800 (or larger fonts) scrolls the tab rather than
    // pushing the log panel below it down to a few lines.
    auto *scroll = new QScrollArea;
    scroll->setWidget(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    return scroll;
}

}  // namespace korvane
