#pragma once
// Where labels go (a printer or a PDF file) and the labels of one batch, printed unit by
// unit as the units are recorded. No widgets: the window asks the operator and hands the
// choice in.

#include <QList>
#include <QString>
#include <memory>

#include "labels/label_text.h"

class QPrinter;

namespace korvane {

struct LabelOutput {
    std::shared_ptr<QPrinter> printer;  // labels go to this printer...
    QString pdf_path;                   // ...or, without one, into this PDF file

    bool is_pdf() const { return !printer; }
    // The printer's name or the file's path, for the log.
    QString describe() const;
};

// The file name proposed for a PDF of labels written at `stamp` ("yyyyMMdd_HHmmss"):
// labels_{stamp}.pdf.
QString proposed_labels_pdf_name(const QString &stamp);

// Writes the labels to a PDF file, crash-safely; empty text on success, else the reason.
QString write_labels_pdf(const QString &path, const QList<LabelModel> &labels);

// The labels of one batch. Each unit recorded OK gets its label at once: a print job of
// its own on the printer, or the PDF rewritten whole with every label of the batch so
// far, so the file is complete after each unit and a crash loses none of the labels
// already in it. A label that cannot be output is kept in `not_printed` and nothing
// else changes: the next unit is tried afresh.
class BatchLabels {
public:
    explicit BatchLabels(LabelOutput output);

    // Outputs one label; empty text on success, else the reason.
    QString add(const LabelModel &label);

    const LabelOutput &output() const { return output_; }
    const QList<LabelModel> &printed() const { return printed_; }
    const QList<LabelModel> &not_printed() const { return not_printed_; }

private:
    LabelOutput output_;
    QList<LabelModel> printed_;
    QList<LabelModel> not_printed_;
};

}  // namespace korvane
