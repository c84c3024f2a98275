#include "records/safe_write.h"

#include <QSaveFile>

namespace korvane {

QString write_file_safely(const QString &path, const QByteArray &data) {
    QSaveFile file(path);
    // Never fall back to writing the target in place: that would truncate it first.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // commit() does not report a failure to flush the last buffered bytes (the file would
    // be put in place cut short), so flush first and check.
    if (file.write(data) != data.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

}  // namespace korvane
