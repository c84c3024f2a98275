#pragma once
// Labels of recorded units, printed on the operator's word: asks where they go (a
// printer through the print preview, or a PDF file), prints or writes them, and logs
// what came of it. The Ledger tab's "打印标签" and the single flow's unit use it.

#include <QList>
#include <QString>
#include <QStringList>

#include "records/mac_ledger.h"

class QWidget;

namespace korvane {

class Log;
struct LabelModel;

class LabelPrinter {
public:
    // dialog_parent: the window the question, the preview and the warning boxes belong
    // to. program_dir: where the PDF's save dialog starts.
    LabelPrinter(Log &log, QWidget &dialog_parent, const QString &program_dir);

    // One label per record, drawn from the record as written.
    void print(const QList<LedgerRecord> &records);

private:
    // "[WARN] Label A-0004: QR: 内容过长" for each label drawn with warnings.
    void log_label_warnings(const QList<LabelModel> &labels, const QList<QStringList> &warnings);

    Log &log_;
    QWidget &parent_;
    const QString program_dir_;
};

}  // namespace korvane
