#pragma once
// Asks the operator where labels go: a printer or a PDF file.

#include <QString>
#include <optional>

#include "labels/label_output.h"

class QWidget;

namespace korvane {

enum class LabelPrinterUse {
    // The caller shows the labels in Qt's print preview, whose print button then picks
    // the printer: the printer chosen here is the system's default.
    Preview,
    // Labels are printed later, one by one, without asking: the printer is picked here,
    // in the print dialog.
    Later,
};

// Said below the question when the system has no printer.
extern const QString NO_PRINTER_NOTE;

// A box titled "打印标签" with `question` and the buttons "打印机…", "PDF 文件…" and
// "取消"; for a PDF, a save dialog proposing labels_YYYYMMDD_HHMMSS.pdf in
// `program_dir`. When the system has no printer, the box says so (NO_PRINTER_NOTE) and
// "PDF 文件…" is the default. Nothing when the operator cancels any step. A printer that
// writes to a file is returned as chosen: a batch turns it into its PDF
// (batch_label_output).
std::optional<LabelOutput> ask_label_output(QWidget *parent, const QString &question, const QString &program_dir,
                                            LabelPrinterUse use);

}  // namespace korvane
