// The batch panel (being built).
#include "production_tool.h"

QGroupBox *ProductionTool::create_batch_panel() { return nullptr; }
void ProductionTool::shutdown_batch() {}
bool ProductionTool::batch_running() const { return false; }
void ProductionTool::_update_pn_preview() {}
