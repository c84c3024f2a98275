// The Provision tab's frame: the single panel, the batch panel, the batch progress
// bar and its line, and a closing stretch.
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

#include "production_tool.h"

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
    layout->addStretch();
    return tab;
}

}  // namespace korvane
