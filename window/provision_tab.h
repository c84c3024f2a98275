#pragma once
// The Provision tab ("🏭 配置"): the single panel and the batch panel side by side, the
// batch's progress below them, in a scroll area.

class QWidget;

namespace korvane {

class BatchPanel;
class SinglePanel;

QWidget *provision_tab(SinglePanel *single, BatchPanel *batch);

}  // namespace korvane
