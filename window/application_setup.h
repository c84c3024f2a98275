#pragma once
// What the entry point sets on the application before it builds the window.

namespace korvane {

// The Fusion style, and the window's font ("Microsoft YaHei", 10 points) as the
// application's font. With the font in place before the first widget exists, every
// widget is measured once, in the font it is shown in (widgets are built before they
// join the window, and would otherwise be measured in the system font first); the
// message boxes use the same font as the window.
void prepare_application();

}  // namespace korvane
