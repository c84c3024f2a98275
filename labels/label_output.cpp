#include "labels/label_output.h"

#include <QDir>
#include <QPrinter>

#include "labels/label_renderer.h"
#include "records/safe_write.h"

namespace korvane {

QString LabelOutput::describe() const {
    if (printer)
        return printer->printerName().isEmpty() ? QStringLiteral("(printer)") : printer->printerName();
    return QDir::toNativeSeparators(pdf_path);
}

QString proposed_labels_pdf_name(const QString &stamp) { return QStringLiteral("labels_%1.pdf").arg(stamp); }

QString write_labels_pdf(const QString &path, const QList<LabelModel> &labels) {
    return write_file_safely(path, labels_pdf(labels));
}

BatchLabels::BatchLabels(LabelOutput output) : output_(std::move(output)) {}

QString BatchLabels::add(const LabelModel &label) {
    QString error;
    if (output_.printer) {
        error = print_labels(*output_.printer, {label});
    } else {
        QList<LabelModel> all = printed_;
        all.append(label);
        error = write_labels_pdf(output_.pdf_path, all);
    }
    if (error.isEmpty())
        printed_.append(label);
    else
        not_printed_.append(label);
    return error;
}

}  // namespace korvane
