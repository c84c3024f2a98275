// The help panel: the right-hand pane of the main window's splitter.
#include "production_tool.h"

#include "console/help_guide.h"

namespace korvane {

QGroupBox *ProductionTool::create_help_panel() { return build_help_panel(); }

}  // namespace korvane
