#pragma once
// The usage guide beside the tabs: a fixed Chinese HTML text, the same at every start.

#include <QString>

namespace korvane {

// The guide as one HTML document: a style block, then the body.
const QString &help_guide_html();

}  // namespace korvane
