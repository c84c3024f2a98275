// The Discover tab's answers to the scanner: a new unit, a unit seen again, the end of
// a cycle, and the filling of one table row.

#include "window/discover_tab.h"

#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QTableWidget>

#include "records/device_memory.h"
#include "records/log.h"
#include "window/discover_view.h"
#include "window/scan_rows.h"

namespace korvane {

namespace {

const QColor ONLINE_BACKGROUND(QStringLiteral("#C8E6C9"));
const QColor ONLINE_TEXT(QStringLiteral("#2E7D32"));
const QColor OFFLINE_BACKGROUND(QStringLiteral("#FFCDD2"));
const QColor OFFLINE_TEXT(QStringLiteral("#C62828"));
constexpr int STATUS_COLUMN = 1;

// True when the row already shows these texts in this state. A unit answering again
// with nothing new is the common case, twice per cycle for every unit of a rack.
bool row_shows(const QTableWidget *table, int row, const QStringList &texts, const QColor &background) {
    for (int column = 0; column < texts.size(); ++column) {
        const QTableWidgetItem *item = table->item(row, column);
        if (!item || item->text() != texts.at(column))
            return false;
    }
    return table->item(row, 0)->background().color() == background;
}

}  // namespace

void DiscoverTab::on_scan_new_device(const DeviceInfo &received) {
    DeviceInfo info = received;
    info.insert(QStringLiteral("_online"), true);
    info.insert(QStringLiteral("_order"), device_order_.size() + 1);
    list_unit(info);
    log_.ok(new_device_log_line(info));

    memory_.remember(info.value(QStringLiteral("product_name")).toString(),
                     info.value(QStringLiteral("product_model")).toString());
}

void DiscoverTab::list_unit(const DeviceInfo &info) {
    const QString mac = info.value(QStringLiteral("mac")).toString();
    device_order_.append(mac);
    device_info_.insert(mac, info);
    const int row = device_table_->rowCount();
    device_table_->insertRow(row);
    fill_device_row(row, info);
}

void DiscoverTab::forget_unit_record(const QString &mac) { device_info_.remove(mac); }

void DiscoverTab::on_scan_device_updated(const DeviceInfo &info) {
    const QString mac = info.value(QStringLiteral("mac")).toString();
    auto it = device_info_.find(mac);
    if (it == device_info_.end())
        return;
    merge_seen_again(&*it, info);
    const int row = row_of(mac);
    if (row >= 0)
        fill_device_row(row, *it);
}

int DiscoverTab::row_of(const QString &mac) const {
    const int hint = row_hint_.value(mac, -1);
    if (hint >= 0 && hint < device_order_.size() && device_order_.at(hint) == mac)
        return hint;
    const int row = device_order_.indexOf(mac);
    if (row >= 0)
        row_hint_.insert(mac, row);
    return row;
}

void DiscoverTab::on_scan_cycle_complete(const QMap<QString, DeviceInfo> &devices) {
    for (int row : apply_cycle_result(device_order_, &device_info_, devices)) {
        const DeviceInfo info = device_info_.value(device_order_.at(row));
        fill_device_row(row, info);
        if (!info.value(QStringLiteral("_online")).toBool())
            log_.warn(offline_log_line(info));
    }
    const int online = count_online(device_order_, device_info_);
    const int total = device_order_.size();
    discover_status_->setText(scanning_status_text(online, total));
    scan_time_label_->setText(scan_time_text(QDateTime::currentDateTime(), total, online));
}

void DiscoverTab::fill_device_row(int row, const DeviceInfo &info) {
    const bool online = info.value(QStringLiteral("_online")).toBool();
    const QStringList texts = scan_row_texts(info);
    if (row_shows(device_table_, row, texts, online ? ONLINE_BACKGROUND : OFFLINE_BACKGROUND))
        return;
    for (int column = 0; column < texts.size(); ++column) {
        auto *item = new QTableWidgetItem(texts.at(column));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setTextAlignment(Qt::AlignCenter);
        item->setBackground(online ? ONLINE_BACKGROUND : OFFLINE_BACKGROUND);
        if (column == STATUS_COLUMN) {
            item->setForeground(online ? ONLINE_TEXT : OFFLINE_TEXT);
            QFont font = device_table_->font();
            font.setBold(true);
            item->setFont(font);
        }
        device_table_->setItem(row, column, item);
    }
    schedule_column_fit();
}

}  // namespace korvane
