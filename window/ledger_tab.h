#pragma once
// The Ledger tab: the newest records of the ledger coloured by outcome, their counts,
// and deleting, clearing and opening the ledger file, and printing the labels of the
// selected rows.
//
// The tab shows the ledger as it was at the last refresh; whoever writes rows (the
// single flow, a batch) has the window call refresh() afterwards.

#include <QList>
#include <QWidget>

#include "records/mac_ledger.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace korvane {

class LabelPrinter;
class Log;

// What the Ledger tab shows: the last S of T records, row i being position T - S + i.
struct LedgerView {
    QList<LedgerRecord> records;
    int total = 0;
};

class LedgerTab : public QWidget {
    Q_OBJECT
public:
    LedgerTab(MacLedger &ledger, Log &log, LabelPrinter &labels, QWidget *parent = nullptr);

    // Reads the ledger again and shows its newest records ("刷新").
    void refresh();

    // The records shown, as read at the last refresh.
    const LedgerView &shown_records() const { return records_; }

private:
    void build();
    void delete_selected();
    void clear_all();
    void open_csv();
    // "打印标签": the selected rows' labels; rows not "OK" only after the operator agrees
    // (ledger_tab_labels.cpp).
    void print_selected_labels();
    // The table's rows with a selected cell, top to bottom.
    QList<int> selected_rows() const;

    MacLedger &ledger_;
    Log &log_;
    LabelPrinter &labels_;

    QTableWidget *ledger_table_ = nullptr;
    QLabel *ledger_count_label_ = nullptr;
    QPushButton *btn_print_labels_ = nullptr;
    LedgerView records_;
};

}  // namespace korvane
