// Labels of recorded units: where they go, then the print preview or the PDF.

#include "window/label_printer.h"

#include <QDate>
#include <QDir>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "labels/label_renderer.h"
#include "records/log.h"
#include "window/label_output_dialog.h"

namespace korvane {

namespace {

// Plain UTF-8 bytes, decoded with fromUtf8() at each use.
const char *const TITLE_LABELS = "打印标签";

}  // namespace

// Keeps references to the log and the parent window, so both must outlive this object; the
// directory is copied.
LabelPrinter::LabelPrinter(Log &log, QWidget &dialog_parent, const QString &program_dir)
    : log_(log), parent_(dialog_parent), program_dir_(program_dir) {}

// Builds the labels, asks for the output, then either writes the PDF or lets the preview paint,
// and logs the result. Label warnings are logged only after a success, because an error or a
// cancel returns earlier.
void LabelPrinter::print(const QList<LedgerRecord> &records) {
    // Read once, so the labels of one call are built with the same date even if midnight passes
    // meanwhile.
    const QDate today = QDate::currentDate();
    QList<LabelModel> labels;
    for (const LedgerRecord &record : records)
        labels.append(label_from_record(record, today));

    const std::optional<LabelOutput> output = ask_label_output(&parent_,
                                                               QStringLiteral("%1 张标签输出到：").arg(labels.size()),
                                                               program_dir_, LabelPrinterUse::Preview);
    if (!output)
        return;

    QList<QStringList> warnings;
    if (output->is_pdf()) {
        const QString error = write_labels_pdf(output->pdf_path, labels, &warnings);
        if (!error.isEmpty()) {
            log_.err(QStringLiteral("[ERROR] Labels not written: %1").arg(error));
            QMessageBox::warning(&parent_, QString::fromUtf8(TITLE_LABELS),
                                 QStringLiteral("标签未保存: %1").arg(error));
            return;
        }
        log_.ok(QStringLiteral("标签已保存: %1 张 → %2").arg(labels.size()).arg(output->describe()));
        log_label_warnings(labels, warnings);
        return;
    }

    QPrintPreviewDialog preview(output->printer.get(), &parent_);
    preview.setWindowTitle(QStringLiteral("标签预览"));
    QString error;
    // Runs for the preview pages and again for the actual print. Each run overwrites error, so
    // after exec() it tells of the last one. Capturing locals by reference works because exec()
    // blocks until the dialog is closed.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&labels, &error, &warnings](QPrinter *printer) {
                         error = print_labels(*printer, labels, &warnings);
                     });
    // Closing the preview without printing gives Rejected, which is logged as a cancel and shows
    // no box.
    if (preview.exec() != QDialog::Accepted) {
        log_.msg(QStringLiteral("标签打印已取消"));
        return;
    }
    if (!error.isEmpty()) {
        log_.err(QStringLiteral("[ERROR] Labels not printed: %1").arg(error));
        QMessageBox::warning(&parent_, QString::fromUtf8(TITLE_LABELS), QStringLiteral("标签未打印：\n%1").arg(error));
        return;
    }
    // Qt's "Print to File (PDF)" (or, without a printer, its PDF export) wrote a file.
    if (!output->printer->outputFileName().isEmpty())
        log_.ok(QStringLiteral("标签已保存: %1 张 → %2")
                    .arg(labels.size())
                    .arg(QDir::toNativeSeparators(output->printer->outputFileName())));
    else
        log_.ok(QStringLiteral("标签已发送到打印机 %1: %2 张").arg(output->describe()).arg(labels.size()));
    log_label_warnings(labels, warnings);
}

void LabelPrinter::log_label_warnings(const QList<LabelModel> &labels, const QList<QStringList> &warnings) {
    // Entry i of warnings belongs to label i. The second bound covers a shorter list: with 3
    // labels and 2 entries, only labels 0 and 1 are looked at.
    for (int i = 0; i < labels.size() && i < warnings.size(); ++i) {
        if (!warnings.at(i).isEmpty())
            log_.warn(QStringLiteral("  [WARN] Label %1: %2")
                          .arg(labels.at(i).internal_code, warnings.at(i).join(QStringLiteral("; "))));
    }
}

}  // namespace korvane
