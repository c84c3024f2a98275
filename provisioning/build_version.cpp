#include "provisioning/build_version.h"

#include "korvane_version.h"

namespace korvane {

QString build_version() { return QStringLiteral(KORVANE_VERSION); }

QString build_revision() { return QStringLiteral(KORVANE_REVISION); }

QString version_line(const QString &version, const QString &revision) {
    QString line = QStringLiteral("Korvane Production Tool v") + version;
    if (!revision.isEmpty())
        line += QStringLiteral(" (rev %1)").arg(revision);
    return line;
}

}  // namespace korvane
