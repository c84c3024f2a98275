#include "cli/label_sink.h"

#include <QDate>

#include "labels/label_pdf_file.h"
#include "labels/label_text.h"

namespace korvane::cli {

LabelSink::LabelSink(const QString &path) {
    if (!path.isEmpty())
        file_ = std::make_unique<LabelPdfFile>(path);
}

LabelSink::~LabelSink() = default;

QStringList LabelSink::add(const LedgerRecord &row) {
    if (!file_)
        return {};
    const LabelModel label = label_from_record(row, QDate::currentDate());
    QList<QStringList> warnings;
    const QString error = file_->append({label}, &warnings);
    if (!error.isEmpty())
        return {QStringLiteral("[ERROR] Label %1 not written: %2").arg(label.internal_code, error)};
    QStringList lines;
    for (const QString &warning : warnings.value(0))
        lines << QStringLiteral("[WARN] Label %1: %2").arg(label.internal_code, warning);
    return lines;
}

}  // namespace korvane::cli
