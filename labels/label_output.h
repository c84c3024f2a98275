#pragma once
// Where labels go: a printer or a PDF file. No widgets: the window asks the operator and
// hands the choice in. (A batch's labels, output unit by unit: labels/batch_labels.h.)

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "labels/label_text.h"

class QPrinter;

namespace korvane {

struct LabelOutput {
    std::shared_ptr<QPrinter> printer;  // labels go to this printer...
    QString pdf_path;                   // ...or, without one, into this PDF file
    // Why the output is not the one the operator picked, for the log; usually empty.
    QString note;

    bool is_pdf() const { return !printer; }
    // The printer's name or the file's path, for the log.
    QString describe() const;
};

// The file name proposed for a PDF of labels written at `stamp` ("yyyyMMdd_HHmmss"):
// labels_{stamp}.pdf.
QString proposed_labels_pdf_name(const QString &stamp);

// A printer that writes its jobs into a file (Qt's "Print to File (PDF)") is no printer
// for a batch, which sends a job per unit: each would replace the file the one before
// wrote. Such a choice becomes the batch's PDF file, one for the whole batch, in
// `folder` as labels_{stamp}.pdf (labels_{stamp}_2.pdf and so on when that is taken, so
// no earlier file is replaced), with a note saying so. Any other choice stays as it is.
LabelOutput batch_label_output(const LabelOutput &chosen, const QString &folder, const QString &stamp);

// Writes the labels to a PDF file, crash-safely; empty text on success, else
// "<file>: <reason>".
QString write_labels_pdf(const QString &path, const QList<LabelModel> &labels, QList<QStringList> *warnings = nullptr);

}  // namespace korvane
