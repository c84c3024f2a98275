/*
 * Describes the chosen output, swaps a file-writing printer for a batch PDF, and writes a list of
 * labels to a PDF in one go.
 */
#include "labels/label_output.h"

#include <QDir>
#include <QFileInfo>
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

LabelOutput batch_label_output(const LabelOutput &chosen, const QString &folder, const QString &stamp) {
    // An empty output file name means that the jobs do not go to a file, so the choice stands.
    if (!chosen.printer || chosen.printer->outputFileName().isEmpty())
        return chosen;
    // The printer stays unset here, which is what makes is_pdf() true and BatchLabels create its
    // file writer.
    LabelOutput pdf;
    pdf.pdf_path = QDir(folder).filePath(proposed_labels_pdf_name(stamp));
    // With labels_S.pdf and labels_S_2.pdf present for stamp S, n stops at 3 and gives
    // labels_S_3.pdf.
    for (int n = 2; QFileInfo::exists(pdf.pdf_path); ++n)
        pdf.pdf_path = QDir(folder).filePath(QStringLiteral("labels_%1_%2.pdf").arg(stamp).arg(n));
    const QString printer = chosen.printer->printerName().isEmpty() ? QStringLiteral("Print to File")
                                                                    : chosen.printer->printerName();
    // The three texts go in through one arg() call, so a "%1" inside a printer name is not
    // replaced.
    pdf.note = QStringLiteral("所选打印机“%1”只写入文件 %2，不是打印机：本批标签改为写入一个 PDF 文件 %3")
                   .arg(printer, QDir::toNativeSeparators(chosen.printer->outputFileName()), pdf.describe());
    return pdf;
}

QString write_labels_pdf(const QString &path, const QList<LabelModel> &labels, QList<QStringList> *warnings) {
    QString error;
    const QByteArray pdf = labels_pdf(labels, &error, warnings);
    // Labels that could not be drawn never reach the file, so an existing one keeps its content.
    if (error.isEmpty())
        error = write_file_safely(path, pdf);
    if (error.isEmpty())
        return QString();
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error);
}

}  // namespace korvane
