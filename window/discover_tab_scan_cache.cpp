// The scan cache: written at each Stop that finds the table non-empty, offered and
// restored at the next Start while the table is empty.
#include "window/discover_tab.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>

#include "records/log.h"
#include "records/safe_write.h"
#include "window/scan_document.h"

namespace korvane {

QString DiscoverTab::scan_cache_path() const {
    return QDir(program_dir_).filePath(QString::fromLatin1(SCAN_CACHE_FILE));
}

void DiscoverTab::save_scan_cache() {
    if (device_order_.isEmpty())
        return;
    const QByteArray document = scan_document(device_order_, device_info_, QDateTime::currentDateTime());
    const QString error = write_file_safely(scan_cache_path(), document);
    if (!error.isEmpty()) {
        log_.err(QStringLiteral("Save scan cache failed: %1").arg(error));
        return;
    }
    log_.msg(QStringLiteral("Scan cache saved (%1 devices)").arg(device_order_.size()));
}

void DiscoverTab::offer_scan_cache() {
    if (!device_order_.isEmpty())
        return;
    const std::optional<ScanCacheOffer> offer = read_scan_cache_offer(scan_cache_path());
    if (!offer)
        return;
    const QString text = QStringLiteral(
                             "Found %1 devices from previous session (%2).\n\n"
                             "Load previous data before scanning?")
                             .arg(QString::number(offer->count), offer->saved_at);
    const auto answer = QMessageBox::question(window(), QStringLiteral("Load Previous Scan Data"), text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        load_scan_cache();
}

bool DiscoverTab::load_scan_cache() {
    const QString path = scan_cache_path();
    if (!QFileInfo(path).isFile())
        return false;
    const ScanCacheContents contents = read_scan_document(path);
    if (contents.error.isEmpty() && contents.entry_count == 0)
        return false;

    // Entries before a bad one are restored and stay, whatever follows.
    const RestoreResult result = restore_scan_units(device_order_, device_info_, contents.units);
    for (const QString &mac : result.restored) {
        const int row = device_table_->rowCount();
        device_table_->insertRow(row);
        fill_device_row(row, device_info_.value(mac));
    }
    for (const QString &mac : result.duplicates)
        log_.warn(QStringLiteral("Cache lists %1 more than once; restored the first").arg(mac));

    if (!contents.error.isEmpty()) {
        log_.err(QStringLiteral("Load scan cache failed: %1").arg(contents.error));
        return false;
    }
    const QString n = QString::number(result.restored.size());
    scan_time_label_->setText(
        QStringLiteral("Loaded from cache (saved: %1)  |  Total: %2 devices").arg(contents.saved_at, n));
    log_.ok(QStringLiteral("Loaded %1 devices from cache (saved: %2)").arg(n, contents.saved_at));
    return !result.restored.isEmpty();
}

}  // namespace korvane
