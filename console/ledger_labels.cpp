// Labels of ledger rows: the Ledger tab's "打印标签" for the selected rows, and the same
// printing for the single flow's unit. Each label is drawn from the row as recorded.

#include <QDate>
#include <QDir>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSet>
#include <QTableWidget>
#include <algorithm>

#include "console/label_output_dialog.h"
#include "labels/label_renderer.h"
#include "production_tool.h"

namespace korvane {

namespace {

// Stored as UTF-8 bytes, so each use as a title goes through QString::fromUtf8.
const char *const TITLE_LABELS = "打印标签";

// Up to ten rows as "A-0002 (WRITE_FAIL)", one a line, and how many more there are.
QString listed_rows(const QList<LedgerRecord> &records) {
    // With 12 records this gives ten lines and a closing line stating the total of 12; with
    // exactly ten there is no closing line. The cap keeps the message box from growing with the
    // selection.
    QStringList lines;
    for (int i = 0; i < records.size() && i < 10; ++i) {
        lines.append(QStringLiteral("%1 (%2)").arg(label_display_text(records.at(i).value(QStringLiteral("内部编号"))),
                                                   label_display_text(records.at(i).value(QStringLiteral("状态")))));
    }
    if (records.size() > 10)
        lines.append(QStringLiteral("... (共 %1 条)").arg(records.size()));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

}  // namespace korvane

using namespace korvane;

// Gathers the selected records, asks about those whose status is not OK, and passes what is left
// to print_label_records. An empty selection, or one emptied by the answer, ends with a warning in
// the log and no dialog for the output.
void ProductionTool::print_selected_labels() {
    const QList<int> rows = _selected_ledger_rows();
    if (rows.isEmpty()) {
        log_warn(QStringLiteral("未选择行"));
        return;
    }

    QList<LedgerRecord> chosen;
    QList<LedgerRecord> not_ok;
    // The selected row numbers index the loaded records directly, so the table has to show
    // _ledger_records.records in the same order.
    for (const int row : rows) {
        const LedgerRecord &record = _ledger_records.records.at(row);
        chosen.append(record);
        // Only the exact text OK passes; VERIFY_WARN, for example, is asked about just like a
        // failure.
        if (record.value(QStringLiteral("状态")) != QLatin1String("OK"))
            not_ok.append(record);
    }

    if (!not_ok.isEmpty()) {
        // A label says the unit is good unless it names another status: those are printed
        // only when the operator says so.
        const auto answer = QMessageBox::question(this, QString::fromUtf8(TITLE_LABELS),
                                                  QStringLiteral("选中的 %1 条记录中有 %2 条状态不是 OK：\n%3\n\n"
                                                                 "这些标签上将印出其状态。是否也打印这些标签？\n"
                                                                 "（“否”只打印状态为 OK 的记录）")
                                                      .arg(chosen.size())
                                                      .arg(not_ok.size())
                                                      .arg(listed_rows(not_ok)),
                                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                                  QMessageBox::No);
        // Take five chosen records, two of them not OK: No prints three, Yes prints all five, and
        // Cancel or closing the box prints none. No is also the default button, so pressing Enter
        // leaves the doubtful labels out.
        if (answer == QMessageBox::No) {
            chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                        [](const LedgerRecord &r) {
                                            return r.value(QStringLiteral("状态")) != QLatin1String("OK");
                                        }),
                         chosen.end());
        } else if (answer != QMessageBox::Yes) {
            return;
        }
    }
    // Reached with nothing left when no chosen record was OK and the operator answered No.
    if (chosen.isEmpty()) {
        log_warn(QStringLiteral("没有要打印的标签"));
        return;
    }
    print_label_records(chosen);
}

void ProductionTool::print_label_records(const QList<LedgerRecord> &records) {
    // Read once, so all labels of one run are built with the same date even if midnight passes
    // meanwhile.
    const QDate today = QDate::currentDate();
    QList<LabelModel> labels;
    for (const LedgerRecord &record : records)
        labels.append(label_from_record(record, today));

    const std::optional<LabelOutput> output = ask_label_output(this,
                                                               QStringLiteral("%1 张标签输出到：").arg(labels.size()),
                                                               program_dir, LabelPrinterUse::Preview);
    // The operator cancelled one of the dialogs; nothing has been written or printed yet.
    if (!output)
        return;

    QList<QStringList> warnings;
    if (output->is_pdf()) {
        // An empty error string means success. The warnings are matched to the labels by index and
        // do not stop the output, so they are logged after the success line.
        const QString error = write_labels_pdf(output->pdf_path, labels, &warnings);
        if (!error.isEmpty()) {
            log_err(QStringLiteral("[ERROR] Labels not written: %1").arg(error));
            QMessageBox::warning(this, QString::fromUtf8(TITLE_LABELS), QStringLiteral("标签未保存: %1").arg(error));
            return;
        }
        log_ok(QStringLiteral("标签已保存: %1 张 → %2").arg(labels.size()).arg(output->describe()));
        _log_label_warnings(labels, warnings);
        return;
    }

    // The preview works on the printer held by output and does not take ownership of it, so output
    // must stay alive until the outcome has been logged.
    QPrintPreviewDialog preview(output->printer.get(), this);
    preview.setWindowTitle(QStringLiteral("标签预览"));
    QString error;
    // The signal comes for drawing the preview and again for the real printing, so print_labels
    // runs more than once and error keeps the result of the latest run. Capturing locals by
    // reference works because exec() blocks in this function while they are alive.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [&labels, &error, &warnings](QPrinter *printer) { error = print_labels(*printer, labels, &warnings); });
    // Closing the preview without printing ends here, before error is looked at, so a failure
    // while drawing the preview alone is not reported.
    if (preview.exec() != QDialog::Accepted) {
        log_msg(QStringLiteral("标签打印已取消"));
        return;
    }
    if (!error.isEmpty()) {
        log_err(QStringLiteral("[ERROR] Labels not printed: %1").arg(error));
        QMessageBox::warning(this, QString::fromUtf8(TITLE_LABELS), QStringLiteral("标签未打印：\n%1").arg(error));
        return;
    }
    // Qt's "Print to File (PDF)" (or, without a printer, its PDF export) wrote a file.
    if (!output->printer->outputFileName().isEmpty())
        log_ok(QStringLiteral("标签已保存: %1 张 → %2")
                   .arg(labels.size())
                   .arg(QDir::toNativeSeparators(output->printer->outputFileName())));
    else
        log_ok(QStringLiteral("标签已发送到打印机 %1: %2 张").arg(output->describe()).arg(labels.size()));
    _log_label_warnings(labels, warnings);
}

void ProductionTool::_log_label_warnings(const QList<LabelModel> &labels, const QList<QStringList> &warnings) {
    // The second bound matters when there are fewer warning lists than labels, even none at all:
    // labels without an entry are skipped.
    for (int i = 0; i < labels.size() && i < warnings.size(); ++i) {
        if (!warnings.at(i).isEmpty())
            log_warn(QStringLiteral("  [WARN] Label %1: %2")
                         .arg(labels.at(i).internal_code, warnings.at(i).join(QStringLiteral("; "))));
    }
}
