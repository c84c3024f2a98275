#include "console/safe_write.h"

#include <QSaveFile>

QString write_file_safely(const QString &path, const QByteArray &data) {
    QSaveFile file(path);
    // Never fall back to writing the target in place: that would truncate it first.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(data) != data.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}
