// The Ledger tab (being built).
#include "production_tool.h"

QWidget *ProductionTool::create_ledger_tab() { return nullptr; }
void ProductionTool::refresh_ledger() {}
