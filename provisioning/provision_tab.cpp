// The Provision tab's frame: the single panel, the batch panel, the batch progress
// bar and its line, and a closing stretch, in a scroll area.
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "production_tool.h"
#include "provisioning/hands_free_controls.h"

namespace korvane {

QWidget *ProductionTool::create_provision_tab() {
    auto *tab = new QWidget;
    auto *layout = new QVBoxLayout(tab);
    if (QGroupBox *single = create_single_panel())
        layout->addWidget(single);
    if (QGroupBox *batch = create_batch_panel())
        layout->addWidget(batch);

    progress_bar = new QProgressBar;
    progress_bar->setFormat(QStringLiteral("%v/%m - %p%"));
    progress_bar->setValue(0);
    layout->addWidget(progress_bar);
    progress_label = new QLabel;
    layout->addWidget(progress_label);
    if (_hands_free)
        layout->addWidget(_hands_free->wait_label());
    layout->addStretch();

    // The two panels are taller than the tabs' share of a 1400 x 800 window: the tab
    // scrolls instead of pushing the log panel below it down to a few lines.
    auto *scroll = new QScrollArea;
    scroll->setWidget(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    return scroll;
}

}  // namespace korvane
