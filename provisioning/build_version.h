#pragma once
// Which build this is, for the operator and IT: the window writes it as the log
// panel's first line when it starts, so every way of starting the tool shows it. The
// version and the source revision come from the build (cmake/build_version.cmake).

#include <QString>

namespace korvane {

// The project's version ("1.4").
QString build_version();
// The git commit the program was built from ("70fee697dc", "70fee697dc-dirty" with
// uncommitted changes), or empty when the build did not know it.
QString build_revision();

// "Korvane Production Tool v1.4 (rev 70fee697dc)"; without the part in brackets when
// the revision is empty.
QString version_line(const QString &version, const QString &revision);

}  // namespace korvane
