// The usage guide (being built).
#include "production_tool.h"

QGroupBox *ProductionTool::create_help_panel() { return nullptr; }
