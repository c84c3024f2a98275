// The scan cache: written at each Stop that finds the table non-empty, offered and
// restored at the next Start while the table is empty.
#include "production_tool.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>

#include "records/safe_write.h"
#include "console/scan_document.h"

namespace korvane {

QString ProductionTool::_scan_cache_path() const {
    return QDir(program_dir).filePath(QString::fromLatin1(SCAN_CACHE_FILE));
}

void ProductionTool::_save_scan_cache() {
    // With no devices the method returns before writing, so a cache from an earlier stop stays in
    // place.
    if (_scan_device_order.isEmpty())
        return;
    const QByteArray document = scan_document(_scan_device_order, _scan_device_info, QDateTime::currentDateTime());
    // An empty text means the write succeeded; anything else is the reason it failed.
    const QString error = write_file_safely(_scan_cache_path(), document);
    if (!error.isEmpty()) {
        log_err(QStringLiteral("Save scan cache failed: %1").arg(error));
        return;
    }
    log_msg(QStringLiteral("Scan cache saved (%1 devices)").arg(_scan_device_order.size()));
}

void ProductionTool::_offer_scan_cache() {
    if (!_scan_device_order.isEmpty())
        return;
    // A file that is absent, unreadable, malformed or without devices gives no offer, and the scan
    // start goes on without a message.
    const std::optional<ScanCacheOffer> offer = read_scan_cache_offer(_scan_cache_path());
    if (!offer)
        return;
    // The count is the length of the stored list, taken before entries are checked, so bad or
    // repeated entries can make the restored number smaller.
    const QString text = QStringLiteral(
                             "Found %1 devices from previous session (%2).\n\n"
                             "Load previous data before scanning?")
                             .arg(QString::number(offer->count), offer->saved_at);
    const auto answer = QMessageBox::question(this, QStringLiteral("Load Previous Scan Data"), text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        _load_scan_cache();
}

// Returns true only if at least one device was restored and the document had no error. False does
// not mean that the table is unchanged: entries ahead of a bad one have already been added.
bool ProductionTool::_load_scan_cache() {
    const QString path = _scan_cache_path();
    if (!QFileInfo(path).isFile())
        return false;
    const ScanCacheContents contents = read_scan_document(path);
    // Only an error-free empty list ends here; with an error the method goes on, to restore what
    // was parsed and then report it.
    if (contents.error.isEmpty() && contents.entry_count == 0)
        return false;

    // Entries before a bad one are restored and stay, whatever follows.
    const RestoreResult result = restore_scan_units(_scan_device_order, _scan_device_info, contents.units);
    // The order list and the map are already updated at this point, so the loop only adds the
    // matching table rows. Duplicates are not in this list and get no second row.
    for (const QString &mac : result.restored) {
        const int row = device_table->rowCount();
        device_table->insertRow(row);
        _fill_device_row(row, _scan_device_info.value(mac));
    }
    for (const QString &mac : result.duplicates)
        log_warn(QStringLiteral("Cache lists %1 more than once; restored the first").arg(mac));

    // Checked after the rows are added, so a partial restore logs the error and leaves the time
    // label as it was.
    if (!contents.error.isEmpty()) {
        log_err(QStringLiteral("Load scan cache failed: %1").arg(contents.error));
        return false;
    }
    const QString n = QString::number(result.restored.size());
    scan_time_label->setText(
        QStringLiteral("Loaded from cache (saved: %1)  |  Total: %2 devices").arg(contents.saved_at, n));
    log_ok(QStringLiteral("Loaded %1 devices from cache (saved: %2)").arg(n, contents.saved_at));
    return !result.restored.isEmpty();
}

}  // namespace korvane
