// fuzz-subject: window/scan_document.cpp window/scan_rows.cpp
//
// The scan cache loader, fed any file content: a cache or a JSON backup that an
// operator or another program has edited. The loader reads the file's bytes whole and
// hands them to parse_scan_document; what it then does with the entries (restore them
// into the scan table's state, fill their rows, export them, save them again) follows
// here on the same records.
//
// Checked: the table's order never lists a MAC twice and every listed MAC has its
// record; every restored record gives a row and an export line; and saving what was
// restored gives a document that reads back to the very same units, so a second save
// writes the same bytes again.

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "window/scan_document.h"
#include "window/scan_rows.h"

using namespace korvane;

namespace {

struct Table {
    QStringList order;
    QMap<QString, DeviceInfo> info;
};

void check_table(const Table &table) {
    FUZZ_CHECK(QSet<QString>(table.order.begin(), table.order.end()).size() == table.order.size());
    for (const QString &mac : table.order) {
        FUZZ_CHECK(table.info.contains(mac));
        FUZZ_CHECK(scan_row_texts(table.info.value(mac)).size() == scan_column_labels().size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const ScanCacheContents contents = parse_scan_document(bytes);
    FUZZ_CHECK(contents.units.size() <= contents.entry_count);
    FUZZ_CHECK(!contents.error.isEmpty() || contents.units.size() == contents.entry_count);
    for (const DeviceInfo &unit : contents.units)
        FUZZ_CHECK(!unit.value(QStringLiteral("mac")).toString().isEmpty());

    // Restored into an empty table, and into one that already lists a unit.
    Table table;
    const RestoreResult restored = restore_scan_units(table.order, table.info, contents.units);
    FUZZ_CHECK(restored.restored.size() + restored.duplicates.size() == contents.units.size());
    check_table(table);
    Table listed;
    listed.order << QStringLiteral("02:4B:01:00:00:01");
    listed.info.insert(listed.order.first(), DeviceInfo{{QStringLiteral("mac"), listed.order.first()}});
    restore_scan_units(listed.order, listed.info, contents.units);
    check_table(listed);

    const QByteArray csv = scan_export_csv(scan_export_rows(table.order, table.info));
    FUZZ_CHECK(csv.startsWith("\xEF\xBB\xBF"));

    // Saved and loaded again: the same units, and the same bytes at the next save.
    const QDateTime saved_at(QDate(2025, 1, 31), QTime(14, 5, 9));
    const QByteArray first = scan_document(table.order, table.info, saved_at);
    const ScanCacheContents again = parse_scan_document(first);
    FUZZ_CHECK(again.error.isEmpty());
    FUZZ_CHECK(again.units.size() == table.order.size());
    Table reloaded;
    restore_scan_units(reloaded.order, reloaded.info, again.units);
    FUZZ_CHECK(reloaded.order == table.order);
    FUZZ_CHECK(scan_document(reloaded.order, reloaded.info, saved_at) == first);
    return 0;
}
