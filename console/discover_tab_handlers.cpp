// The Discover tab's answers to the scanner: a new unit, a unit seen again, the end of
// a cycle, and the filling of one table row.

#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QTableWidget>

#include "console/discover_view.h"
#include "console/scan_rows.h"
#include "production_tool.h"

namespace korvane {

namespace {

// Besides coloring the cells, the two backgrounds record a row's state: row_shows compares the
// first cell's color with one of them to tell whether the row is up to date.
const QColor ONLINE_BACKGROUND(QStringLiteral("#C8E6C9"));
const QColor ONLINE_TEXT(QStringLiteral("#2E7D32"));
const QColor OFFLINE_BACKGROUND(QStringLiteral("#FFCDD2"));
const QColor OFFLINE_TEXT(QStringLiteral("#C62828"));
constexpr int STATUS_COLUMN = 1;

// True when the row already shows these texts in this state. A unit answering again
// with nothing new is the common case, twice per cycle for every unit of a rack.
bool row_shows(const QTableWidget *table, int row, const QStringList &texts, const QColor &background) {
    // A freshly inserted row has no items yet, so the null check makes it count as different and
    // _fill_device_row goes on to fill it.
    for (int column = 0; column < texts.size(); ++column) {
        const QTableWidgetItem *item = table->item(row, column);
        if (!item || item->text() != texts.at(column))
            return false;
    }
    // _fill_device_row paints one background across the whole row, so column 0 speaks for all of
    // it. The loop has already found that item non-null, which takes at least one text.
    return table->item(row, 0)->background().color() == background;
}

}  // namespace

void ProductionTool::_on_scan_new_device(const DeviceInfo &received) {
    DeviceInfo info = received;
    const QString mac = info.value(QStringLiteral("mac")).toString();
    info.insert(QStringLiteral("_online"), true);
    // The rank is taken before the append, so it starts at 1: with two units listed, the next gets
    // 3 and sits at index 2 of _scan_device_order.
    info.insert(QStringLiteral("_order"), _scan_device_order.size() + 1);
    _scan_device_order.append(mac);
    _scan_device_info.insert(mac, info);

    // The new row's number must equal the MAC's index in _scan_device_order, because _scan_row_of
    // returns that index and its caller uses it as a table row.
    const int row = device_table->rowCount();
    device_table->insertRow(row);
    _fill_device_row(row, info);
    log_ok(new_device_log_line(info));

    _remember_device_identity(info.value(QStringLiteral("product_name")).toString(),
                              info.value(QStringLiteral("product_model")).toString());
}

void ProductionTool::_on_scan_device_updated(const DeviceInfo &info) {
    const QString mac = info.value(QStringLiteral("mac")).toString();
    auto it = _scan_device_info.find(mac);
    if (it == _scan_device_info.end())
        return;
    merge_seen_again(&*it, info);
    const int row = _scan_row_of(mac);
    if (row >= 0)
        _fill_device_row(row, *it);
}

// The hint is a shortcut that counts only while the list still holds this MAC at that index;
// otherwise a linear search finds the row and renews the hint. An unlisted MAC gives -1 and stores
// no hint.
int ProductionTool::_scan_row_of(const QString &mac) const {
    const int hint = _scan_row_hint.value(mac, -1);
    if (hint >= 0 && hint < _scan_device_order.size() && _scan_device_order.at(hint) == mac)
        return hint;
    const int row = _scan_device_order.indexOf(mac);
    if (row >= 0)
        _scan_row_hint.insert(mac, row);
    return row;
}

void ProductionTool::_on_scan_cycle_complete(const QMap<QString, DeviceInfo> &devices) {
    for (int row : apply_cycle_result(_scan_device_order, &_scan_device_info, devices)) {
        const DeviceInfo info = _scan_device_info.value(_scan_device_order.at(row));
        _fill_device_row(row, info);
        // Only rows whose state flipped arrive here, so a unit that stays silent is logged when it
        // drops out and not again in each later cycle.
        if (!info.value(QStringLiteral("_online")).toBool())
            log_warn(offline_log_line(info));
    }
    const int online = count_online(_scan_device_order, _scan_device_info);
    const int total = _scan_device_order.size();
    discover_status->setText(scanning_status_text(online, total));
    scan_time_label->setText(scan_time_text(QDateTime::currentDateTime(), total, online));
}

void ProductionTool::_fill_device_row(int row, const DeviceInfo &info) {
    const bool online = info.value(QStringLiteral("_online")).toBool();
    const QStringList texts = scan_row_texts(info);
    if (row_shows(device_table, row, texts, online ? ONLINE_BACKGROUND : OFFLINE_BACKGROUND))
        return;
    for (int column = 0; column < texts.size(); ++column) {
        // setItem hands the item to the table, which deletes the one it replaces, so a redraw
        // needs new items.
        auto *item = new QTableWidgetItem(texts.at(column));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setTextAlignment(Qt::AlignCenter);
        item->setBackground(online ? ONLINE_BACKGROUND : OFFLINE_BACKGROUND);
        if (column == STATUS_COLUMN) {
            item->setForeground(online ? ONLINE_TEXT : OFFLINE_TEXT);
            QFont font = device_table->font();
            font.setBold(true);
            item->setFont(font);
        }
        device_table->setItem(row, column, item);
    }
    _schedule_scan_column_fit();
}

}  // namespace korvane
