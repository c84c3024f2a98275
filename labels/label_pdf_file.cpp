/*
 * Grows the book first, then rewrites the file from it.
 */
#include "labels/label_pdf_file.h"

#include <QDir>

#include "records/safe_write.h"

namespace korvane {

QString LabelPdfFile::append(const QList<LabelModel> &labels, QList<QStringList> *warnings) {
    QString error = book_.add(labels, warnings);
    if (error.isEmpty()) {
        // Only a failed write needs the undo: a failed add() has already left the book unchanged.
        error = write_file_safely(path_, book_.pieces());
        if (!error.isEmpty())
            book_.undo_last_add();
    }
    if (error.isEmpty())
        return QString();
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), error);
}

}  // namespace korvane
