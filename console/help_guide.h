#pragma once
// The usage guide beside the tabs: a fixed Chinese HTML text, the same at every start.

#include <QString>

class QGroupBox;

namespace korvane {

// The guide as one HTML document: a style block, then the body.
const QString &help_guide_html();

// The group box "使用说明" holding the guide in a read-only, selectable text view.
QGroupBox *build_help_panel();

}  // namespace korvane
