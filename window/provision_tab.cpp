// The Provision tab's frame: the single panel and the batch panel side by side, the
// batch progress bar and its line below them, and a closing stretch, in a scroll area.
#include "window/provision_tab.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "window/batch_panel.h"
#include "window/single_panel.h"

namespace korvane {

QWidget *provision_tab(SinglePanel *single, BatchPanel *batch) {
    auto *tab = new QWidget;
    auto *layout = new QVBoxLayout(tab);
    // Side by side, the two panels fit the tabs' share of a 1400 x 800 window with both
    // main buttons, the batch's check boxes and its progress in view, and room to spare
    // for more check boxes; stacked, they were taller than that share and the batch's
    // start button sat below the fold.
    auto *panels = new QHBoxLayout;
    panels->addWidget(single, 1, Qt::AlignTop);
    panels->addWidget(batch, 1, Qt::AlignTop);
    layout->addLayout(panels);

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
