// Scan cache and exports (being built): the Discover tab calls these at its hook points.
#include "production_tool.h"

void ProductionTool::_offer_scan_cache() {}
void ProductionTool::_save_scan_cache() {}
void ProductionTool::save_scan_to_csv() {}
void ProductionTool::save_scan_to_excel() {}
void ProductionTool::save_scan_backup() {}
void ProductionTool::open_scan_folder() {}
