#pragma once
// Labels as a batch goes: with "每台成功后打印标签" ticked, the output is chosen when the
// batch starts, and each unit recorded OK gets its label at once. A label that cannot be
// output never stops the batch nor touches the ledger: it is logged, and the labels not
// printed are listed at the end, to be printed from the Ledger tab. A label printed with
// a warning (its QR code missing, a text cut short) is listed at the end too. A PDF is
// written on a thread of its own: each label is logged when it is in the file, and the
// batch's end (or the window's closing) waits for the last ones. In a batch of slots
// each label's log line names the slot of its unit, and `label_done` tells the slot.

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

#include "records/mac_ledger.h"

class QWidget;

namespace korvane {

class BatchLabels;
class Log;

class BatchLabelRun : public QObject {
    Q_OBJECT
public:
    // box_parent: a widget of the window that asks for the output, and this run's parent;
    // program_dir: where a PDF goes by default.
    BatchLabelRun(Log &log, QWidget *box_parent, const QString &program_dir);
    ~BatchLabelRun() override;

    // Asks where this batch's labels go; false when the operator cancelled (the batch
    // does not start).
    bool prepare();
    // The batch does not start after all: its labels are dropped.
    void cancel();
    // A row the batch recorded: an "OK" one gets its label now. `slot`: the slot whose
    // unit it is (1-based), 0 without slots.
    void unit_recorded(const LedgerRecord &record, int slot = 0);
    // At the batch's end (stopped or not) and when the window closes: waits for the
    // labels still being written, logs the labels not printed or printed with warnings,
    // and gives the lines for the end box (empty without labels, or with every label
    // printed whole).
    QString finish();

signals:
    // The label of the unit `internal_code` of slot `slot` (0 without slots) is out, or
    // could not be output (printed false).
    void label_done(int slot, const QString &internal_code, bool printed);

private:
    Log &log_;
    QWidget *box_parent_;
    QString program_dir_;
    std::unique_ptr<BatchLabels> labels_;
    // The slot of each unit whose label is under way, by its internal code.
    QHash<QString, int> slot_of_;
};

}  // namespace korvane
