#pragma once
// A PDF of labels grown label by label (a batch's labels, korvane-cli's --labels file).

#include <QList>
#include <QString>
#include <QStringList>

#include "labels/label_pdf_book.h"
#include "labels/label_text.h"

namespace korvane {

// The file of a batch's labels, written from the calling thread: each append() adds
// labels and rewrites the whole file from the book's bytes. A file that cannot be written
// leaves the book and the file as they were.
class LabelPdfFile {
public:
    explicit LabelPdfFile(QString path) : path_(std::move(path)) {}
    // Empty text on success; else "<file>: <reason>".
    QString append(const QList<LabelModel> &labels, QList<QStringList> *warnings = nullptr);
    const LabelPdfBook &book() const { return book_; }
    const QString &path() const { return path_; }

private:
    QString path_;
    LabelPdfBook book_;
};

}  // namespace korvane
