// fuzz-subject: records/csv.cpp records/ledger_file.cpp protocol/utf8_text.cpp
//
// The ledger reader, fed any file content: what another program or an operator with a
// text editor may have left at the ledger's path. MacLedger reads the file's bytes
// whole and hands them to LedgerContents::parse; everything after that happens here.
//
// Checked: every record decodes; the quick column comparison that append uses to find
// earlier rows of a MAC agrees with the decoded text; and for a ledger in the tool's
// own layouts, rewriting its records (copying the rows that are already in written
// form, encoding the others) gives a file that reads back as the very same records.
// Contents that say they are already in the written form are exactly those bytes, and
// a change made to them in place (records removed, a row added, as a rewrite of a
// ledger held in memory does) reads the same as the changed bytes read afresh.

#include <QByteArray>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "records/ledger_file.h"
#include "records/mac_ledger.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const LedgerContents contents = LedgerContents::parse(bytes);
    FUZZ_CHECK(contents.complete() == contents.problem().isEmpty());

    const QList<LedgerRecord> records = contents.records(0, contents.count());
    FUZZ_CHECK(records.size() == contents.count());
    if (contents.layout() == LedgerLayout::Legacy) {
        QStringList names = contents.legacy_header();
        names << QStringLiteral("mac_seq");
        for (const LedgerRecord &record : records)
            for (const QString &key : record.keys())
                FUZZ_CHECK(names.contains(key));
        return 0;
    }

    for (int i = 0; i < contents.count(); ++i) {
        FUZZ_CHECK(records[i].size() == LEDGER_COLUMN_COUNT);
        for (int c = 0; c < LEDGER_COLUMN_COUNT; ++c) {
            const QString text = contents.column(i, LedgerColumn(c));
            FUZZ_CHECK(text == records[i].value(LEDGER_FIELDNAMES().at(c)));
            FUZZ_CHECK(contents.column_equals(i, LedgerColumn(c), text, text.toUtf8()));
            const QString other = text + QLatin1Char('x');
            FUZZ_CHECK(!contents.column_equals(i, LedgerColumn(c), other, other.toUtf8()));
        }
        if (const std::optional<int> sn = internal_code_sequence(records[i].value(QStringLiteral("内部编号"))))
            FUZZ_CHECK(*sn > 0);
    }

    QByteArray rewritten = ledger_header_bytes();
    for (int i = 0; i < contents.count(); ++i)
        contents.write_record(rewritten, i);
    const LedgerContents again = LedgerContents::parse(rewritten);
    FUZZ_CHECK(again.complete());
    FUZZ_CHECK(again.layout() == LedgerLayout::Tool);
    FUZZ_CHECK(again.records(0, again.count()) == records);
    FUZZ_CHECK(again.canonical());
    if (!contents.canonical())
        return 0;
    FUZZ_CHECK(rewritten == bytes);

    // Remove the first, the middle and the last record, then add one of the records
    // removed (odd fields and all) as a new row.
    QVector<int> positions;
    for (int i : {0, contents.count() / 2, contents.count() - 1}) {
        if (i >= 0 && i < contents.count() && (positions.isEmpty() || positions.last() < i))
            positions.append(i);
    }
    LedgerContents changed = contents;
    changed.remove_records(positions);
    QByteArray row;
    if (!positions.isEmpty())
        ledger_append_record(row, records.at(positions.last()));
    if (!row.isEmpty())
        changed.append_row(row);
    QByteArray expected;
    for (const korvane::ByteSpan &span : contents.spans_without(positions))
        expected.append(span.data, int(span.size));
    expected += row;
    FUZZ_CHECK(changed.bytes() == expected);
    FUZZ_CHECK(changed.canonical());
    const LedgerContents fresh = LedgerContents::parse(expected);
    FUZZ_CHECK(changed.records(0, changed.count()) == fresh.records(0, fresh.count()));
    for (int i = 0; i < changed.count(); ++i) {
        for (int c = 0; c < LEDGER_COLUMN_COUNT; ++c)
            FUZZ_CHECK(changed.column(i, LedgerColumn(c)) == fresh.column(i, LedgerColumn(c)));
    }
    return 0;
}
