// The Ledger tab: the newest records of the ledger coloured by outcome, their counts,
// and deleting, clearing and opening the ledger file.

#include "window/ledger_tab.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "records/ledger_view.h"
#include "records/log.h"
#include "window/ledger_row_color.h"

namespace korvane {

namespace {

const char *const TITLE_DELETE = "删除记录";
const char *const TITLE_CLEAR = "清空全部记录";

QString shown_path(const QString &path) { return QDir::toNativeSeparators(path); }

}  // namespace

LedgerTab::LedgerTab(MacLedger &ledger, Log &log, LabelPrinter &labels, QWidget *parent)
    : QWidget(parent), ledger_(ledger), log_(log), labels_(labels) {
    build();
}

void LedgerTab::build() {
    auto *layout = new QVBoxLayout(this);

    auto *buttons = new QHBoxLayout;
    auto *btn_refresh = new QPushButton(QStringLiteral("刷新"));
    auto *btn_open = new QPushButton(QStringLiteral("打开 CSV 文件"));
    auto *btn_delete = new QPushButton(QStringLiteral("删除选中"));
    btn_delete->setStyleSheet(QStringLiteral("background-color: #FF9800; color: white;"));
    auto *btn_clear = new QPushButton(QStringLiteral("清空全部"));
    btn_clear->setStyleSheet(QStringLiteral("background-color: #f44336; color: white;"));
    ledger_count_label_ = new QLabel;
    ledger_count_label_->setObjectName(QStringLiteral("ledger_count_label"));
    buttons->addWidget(btn_refresh);
    buttons->addWidget(btn_open);
    buttons->addWidget(btn_delete);
    buttons->addWidget(btn_clear);
    btn_print_labels_ = new QPushButton(QStringLiteral("打印标签"));
    btn_print_labels_->setObjectName(QStringLiteral("btn_print_labels"));
    buttons->addWidget(btn_print_labels_);
    buttons->addWidget(ledger_count_label_);
    buttons->addStretch();
    layout->addLayout(buttons);

    ledger_table_ = new QTableWidget(0, LEDGER_FIELDNAMES().size());
    ledger_table_->setObjectName(QStringLiteral("ledger_table"));
    ledger_table_->setHorizontalHeaderLabels(LEDGER_FIELDNAMES());
    QHeaderView *header = ledger_table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(false);
    header->setSectionsMovable(true);  // reorders the display only, never the file
    ledger_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    ledger_table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ledger_table_->setAlternatingRowColors(true);
    ledger_table_->verticalHeader()->setVisible(false);
    ledger_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(ledger_table_);

    connect(btn_refresh, &QPushButton::clicked, this, &LedgerTab::refresh);
    connect(btn_open, &QPushButton::clicked, this, &LedgerTab::open_csv);
    connect(btn_delete, &QPushButton::clicked, this, &LedgerTab::delete_selected);
    connect(btn_clear, &QPushButton::clicked, this, &LedgerTab::clear_all);
    connect(btn_print_labels_, &QPushButton::clicked, this, &LedgerTab::print_selected_labels);
}

void LedgerTab::refresh() {
    const LedgerPage page = ledger_.get_records(LEDGER_TAB_LIMIT);
    records_.records = page.records;
    records_.total = page.total;

    // An older ledger's records appear under the current columns where a column means
    // the same; the file is not touched by showing it.
    QList<LedgerRecord> shown;
    bool legacy = false;
    for (const LedgerRecord &record : page.records) {
        shown << korvane::shown_under_current_columns(record);
        legacy = legacy || korvane::is_legacy_record(record);
    }

    const QStringList &columns = LEDGER_FIELDNAMES();
    ledger_table_->clearContents();
    ledger_table_->setRowCount(shown.size());
    for (int row = 0; row < shown.size(); ++row) {
        const LedgerRecord &record = shown.at(row);
        const std::optional<QColor> color = ledger_status_color(record.value(QStringLiteral("状态")));
        for (int column = 0; column < columns.size(); ++column) {
            auto *item = new QTableWidgetItem(record.value(columns.at(column)));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (color)
                item->setBackground(QBrush(*color));
            ledger_table_->setItem(row, column, item);
        }
    }

    ledger_count_label_->setText(ledger_count_text(shown));
    log_.msg(ledger_refresh_log_line(shown.size(), shown_path(ledger_.path)));
    if (legacy) {
        // The note names the file's own header, in its order (a second read, for an
        // older ledger only).
        log_.warn(korvane::legacy_ledger_note(shown_path(ledger_.path), ledger_.read_all_detailed().legacy_header));
    }
    if (!page.complete) {
        // What could be read is shown; changes are refused until the file is repaired.
        log_.warn(QStringLiteral("The ledger %1 could not be read completely (%2); only the records "
                                 "before that point are shown.")
                      .arg(shown_path(ledger_.path), page.problem));
    }
}

QList<int> LedgerTab::selected_rows() const {
    QSet<int> selected;
    for (const QModelIndex &index : ledger_table_->selectionModel()->selectedIndexes())
        selected.insert(index.row());
    QList<int> rows = selected.values();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void LedgerTab::delete_selected() {
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        log_.warn(QStringLiteral("未选择行"));
        return;
    }

    const auto answer = QMessageBox::question(window(), QString::fromUtf8(TITLE_DELETE),
                                              QStringLiteral("删除 %1 条选中的记录？").arg(rows.size()),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // The ledger may have changed since the table was filled (a batch appends rows
    // without refreshing it, and a new row can remove an older one of the same MAC).
    // The ledger deletes only if every position still holds the record shown there.
    const LedgerResult result = ledger_.delete_shown_records(
        ledger_rows_to_delete(records_.records, records_.total, rows));
    if (result.conflict) {
        log_.warn(result.error);
        refresh();
        QMessageBox::warning(window(), QString::fromUtf8(TITLE_DELETE),
                             QStringLiteral("记录文件在上次刷新后已改变，未删除任何记录。\n"
                                            "表格已刷新，请重新选择要删除的记录。"));
        return;
    }
    if (!result) {
        log_.err(result.error);
        QMessageBox::warning(window(), QString::fromUtf8(TITLE_DELETE),
                             QStringLiteral("删除失败：\n%1").arg(result.error));
        return;
    }
    log_.ok(QStringLiteral("已删除 %1 条记录").arg(rows.size()));
    refresh();
}

void LedgerTab::clear_all() {
    const auto answer = QMessageBox::warning(window(), QString::fromUtf8(TITLE_CLEAR),
                                             QStringLiteral("这将删除所有记录！\n\n确定吗？"),
                                             QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    const LedgerResult result = ledger_.clear_all();
    if (!result) {
        log_.err(result.error);
        QMessageBox::warning(window(), QString::fromUtf8(TITLE_CLEAR),
                             QStringLiteral("清空失败：\n%1").arg(result.error));
        return;
    }
    if (!result.notice.isEmpty())
        log_.warn(result.notice);
    log_.ok(QStringLiteral("记录已清空"));
    refresh();
}

void LedgerTab::open_csv() {
    const QString path = QFileInfo(ledger_.path).absoluteFilePath();
#ifdef _WIN32
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        log_.warn(QStringLiteral("无法打开 %1").arg(shown_path(path)));
        QMessageBox::warning(window(), QStringLiteral("打开 CSV 文件"),
                             QStringLiteral("无法打开 %1：\n系统中没有与 CSV 文件关联的程序。").arg(shown_path(path)));
    }
#else
    // Only the Windows stations open the file; elsewhere the button does nothing.
    Q_UNUSED(path);
#endif
}

}  // namespace korvane
