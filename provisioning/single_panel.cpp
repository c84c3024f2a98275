// The single panel (being built).
#include "production_tool.h"

QGroupBox *ProductionTool::create_single_panel() { return nullptr; }
