/*
 * Turns the operator's answers into a LabelOutput holding either a PDF path or a printer, or into
 * nullopt when a step is cancelled. The installed printers are looked up first, because the result
 * shapes both the question and the default button. The PDF branch returns before a printer is
 * created, and the print dialog opens only for LabelPrinterUse::Later.
 */
#include "window/label_output_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>

namespace korvane {

const QString NO_PRINTER_NOTE = QStringLiteral(
    "未找到打印机：本机没有安装打印机，“打印机…”只能输出到文件，请选择“PDF 文件…”。");

std::optional<LabelOutput> ask_label_output(QWidget *parent, const QString &question, const QString &program_dir,
                                            LabelPrinterUse use) {
    // Without a printer, Qt's print dialog offers only printing to a file.
    const bool no_printer = QPrinterInfo::availablePrinters().isEmpty();
    QMessageBox box(QMessageBox::Question, QStringLiteral("打印标签"),
                    no_printer ? question + QStringLiteral("\n\n") + NO_PRINTER_NOTE : question, QMessageBox::NoButton,
                    parent);
    QPushButton *to_printer = box.addButton(QStringLiteral("打印机…"), QMessageBox::AcceptRole);
    QPushButton *to_pdf = box.addButton(QStringLiteral("PDF 文件…"), QMessageBox::ActionRole);
    QPushButton *cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(no_printer ? to_pdf : to_printer);
    box.setEscapeButton(cancel);
    box.exec();

    LabelOutput output;
    if (box.clickedButton() == to_pdf) {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        output.pdf_path = QFileDialog::getSaveFileName(parent, QStringLiteral("保存标签 PDF"),
                                                       QDir(program_dir).filePath(proposed_labels_pdf_name(stamp)),
                                                       QStringLiteral("PDF 文件 (*.pdf)"));
        // An empty path is how the save dialog reports a cancel.
        if (output.pdf_path.isEmpty())
            return std::nullopt;
        return output;
    }
    // The cancel button, the Escape key and closing the box all end here, since cancel is set as
    // the escape button.
    if (box.clickedButton() != to_printer)
        return std::nullopt;

    output.printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // For Preview the printer keeps the system default at this point. For Later the dialog writes
    // the operator's choice into this same QPrinter, which the result then carries.
    if (use == LabelPrinterUse::Later) {
        QPrintDialog dialog(output.printer.get(), parent);
        dialog.setWindowTitle(QStringLiteral("选择标签打印机"));
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
    }
    return output;
}

}  // namespace korvane
