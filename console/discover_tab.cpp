// The Discover tab (being built).
#include "production_tool.h"

QWidget *ProductionTool::create_discover_tab() { return nullptr; }
void ProductionTool::shutdown_scanner() {}
bool ProductionTool::scanner_running() const { return false; }
