#include "shared_ledger/damaged_file.h"

#include <QDateTime>
#include <QFile>

#include "protocol/time_text.h"

namespace korvane {

QString keep_damaged_file_aside(const QString &path) {
    const QString base = path + QStringLiteral(".damaged-") +
                         time_text(QDateTime::currentDateTime(), "yyyyMMdd-HHmmss");
    QString aside = base;
    for (int n = 2; QFile::exists(aside) && n < 1000; ++n)
        aside = base + QStringLiteral("-%1").arg(n);
    return QFile::rename(path, aside) ? aside : QString();
}

}  // namespace korvane
