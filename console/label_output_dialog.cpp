#include "console/label_output_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace korvane {

std::optional<LabelOutput> ask_label_output(QWidget *parent, const QString &question, const QString &program_dir,
                                            LabelPrinterUse use) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("打印标签"), question, QMessageBox::NoButton, parent);
    QPushButton *to_printer = box.addButton(QStringLiteral("打印机…"), QMessageBox::AcceptRole);
    QPushButton *to_pdf = box.addButton(QStringLiteral("PDF 文件…"), QMessageBox::ActionRole);
    QPushButton *cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(to_printer);
    box.setEscapeButton(cancel);
    box.exec();

    LabelOutput output;
    if (box.clickedButton() == to_pdf) {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        output.pdf_path = QFileDialog::getSaveFileName(parent, QStringLiteral("保存标签 PDF"),
                                                       QDir(program_dir).filePath(proposed_labels_pdf_name(stamp)),
                                                       QStringLiteral("PDF 文件 (*.pdf)"));
        if (output.pdf_path.isEmpty())
            return std::nullopt;
        return output;
    }
    if (box.clickedButton() != to_printer)
        return std::nullopt;

    output.printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    if (use == LabelPrinterUse::Later) {
        QPrintDialog dialog(output.printer.get(), parent);
        dialog.setWindowTitle(QStringLiteral("选择标签打印机"));
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
    }
    return output;
}

}  // namespace korvane
