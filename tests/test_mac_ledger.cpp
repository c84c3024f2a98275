// The ledger file: its exact bytes, the three ways of reading it, the operations that
// rewrite it, and the refusals that keep records from being lost.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include "records/csv.h"
#include "records/ledger_file.h"
#include "records/mac_ledger.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/read_only_folder.h"

using namespace korvane;

using Records = QList<LedgerRecord>;

namespace {

// Drives a MacLedger on a real file in a temporary folder and compares what it leaves on disk,
// byte for byte, with hand-written expectations. A test typically plants bytes at path_,
// constructs the ledger over them, calls an operation, then checks both the records read back and
// the raw file, so that a matching error in reader and writer cannot hide. The small builders
// before the class turn short lists of MACs and codes into whole files, while the _data slots feed
// the tables. The folder and path are shared members renewed by init(), so no test sees the file
// of another. Refusal tests also compare the folder listing, because a failed change must leave
// neither altered bytes nor stray files.
const QByteArray kHeader = QByteArray("\xEF\xBB\xBF") +
                           QStringLiteral("时间,IP,MAC,新IP,PN,内部编号,固件版本,状态").toUtf8() + "\r\n";
// The folder of a ledger at rest: the file, the running tool's instance lock and the
// change lock's lasting file; no temporary file and no append record left behind.
const QStringList kLedgerAtRest{"mac_ledger.csv", "mac_ledger.csv.instance.lock", "mac_ledger.csv.lock"};

// Builds the record the reader should give for a row in the tool's own format. eight.value(i)
// yields empty text past the end of the list, so {"x"} still produces all the column keys, with
// "x" under the first and empty text under the others. That matters because a missing key and an
// empty value do not compare equal.
LedgerRecord record_of(const QStringList &eight) {
    LedgerRecord r;
    for (int i = 0; i < LEDGER_FIELDNAMES().size(); ++i)
        r.insert(LEDGER_FIELDNAMES().at(i), eight.value(i));
    return r;
}

// A ledger whose rows are written directly, with a time that is fixed.
QByteArray ledger_bytes(const QList<QStringList> &rows) { return csv_write(LEDGER_FIELDNAMES(), rows); }

// One row's fields in column order. Everything but the MAC, the internal code and the status is
// constant, so a difference between two files built from it comes from those three arguments or
// from the row order.
QStringList row(const QString &mac, const QString &code = QString(), const QString &status = QStringLiteral("OK")) {
    return {QStringLiteral("05-14 09:03:07"),
            QStringLiteral("10.10.10.100"),
            mac,
            QString(),
            QStringLiteral("KV-R20-202605-001"),
            code,
            QStringLiteral("1.0.3"),
            status};
}

// Keeps the file's order and its duplicates, so comparing the result checks which rows survived
// and where they stand.
QStringList macs_of(const Records &records) {
    QStringList macs;
    for (const LedgerRecord &r : records)
        macs << r.value(QStringLiteral("MAC"));
    return macs;
}

// Whether taking the write permission away from a file stops this process from writing
// it, tried on a scratch file in dir: not for root, nor for Wine run by root (a Windows
// read-only mark is a Unix permission there).
bool read_only_file_stops_writes(const QString &dir) {
    const QString probe = QDir(dir).filePath(QStringLiteral("probe_file"));
    // If the scratch file cannot even be created, the answer is false and the caller skips, since
    // nothing has been learned about permissions.
    if (!write_bytes(probe, "x"))
        return false;
    QFile::setPermissions(probe, QFile::ReadOwner);
    QFile file(probe);
    // Append keeps the open from truncating the file; the failure to open is itself the answer,
    // and nothing is written.
    const bool stopped = !file.open(QIODevice::WriteOnly | QIODevice::Append);
    file.close();
    // Write permission has to come back before the removal: Windows refuses to delete a file
    // marked read-only, and a leftover probe would show up in the folder listing.
    QFile::setPermissions(probe, QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(probe);
    return stopped;
}

}  // namespace

// Qt Test runs the private slots in order of declaration. A slot whose name ends in _data is not a
// test; it fills the table for the slot of the same name without that ending, which then runs once
// for each table row.
class TestMacLedger : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this by its name before each test function, and again before each row of a
    // data-driven one.
    void init();

    void new_file_is_header_alone();
    void existing_file_is_not_touched();
    void appended_row_bytes();
    void append_replaces_rows_of_the_same_mac_data();
    void append_replaces_rows_of_the_same_mac();
    void awkward_values_round_trip_data();
    void awkward_values_round_trip();
    void formula_guard_in_the_file();
    void headerless_rows_by_position();
    void tool_file_reads_back_exactly();
    void rewrite_normalises_and_keeps_plain_rows_byte_for_byte();
    void legacy_file_is_read_by_its_own_header_data();
    void legacy_file_is_read_by_its_own_header();
    void legacy_file_is_kept_whole_on_rewrite_data();
    void legacy_file_is_kept_whole_on_rewrite();
    void legacy_file_refuses_single_deletes();
    void sequence_numbers_of_successful_rows();
    void internal_code_sequence_data();
    void internal_code_sequence();
    void newest_records_with_total();
    void delete_positions_data();
    void delete_positions();
    void delete_shown_records_checks_they_did_not_move();
    void clear_all_leaves_a_new_file();
    void file_that_disappears_is_created_again();
    void partial_read_refuses_every_rewrite_data();
    void partial_read_refuses_every_rewrite();
    void no_writable_directory_data();
    void no_writable_directory();
    void read_only_ledger_is_left_alone();
    void full_disk_leaves_the_old_ledger();
    void append_hook_hears_of_a_row_before_the_file_changes();

private:
    // Assigning a new folder destroys the previous QTemporaryDir, which deletes its directory and
    // whatever the last test left there.
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

// The ledger file is deliberately absent afterwards: a test either lets the MacLedger constructor
// create it or writes its own bytes first. If the folder cannot be made, the QVERIFY here fails
// and Qt Test does not run the test function.
void TestMacLedger::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("mac_ledger.csv"));
}

void TestMacLedger::new_file_is_header_alone() {
    MacLedger ledger(path_);
    QCOMPARE(ledger.path, path_);
    QVERIFY(ledger.creation_error().isEmpty());
    QCOMPARE(read_bytes(path_), kHeader);
    QCOMPARE(ledger_header_bytes(), kHeader);
    QVERIFY(ledger._read_all().isEmpty());
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), kLedgerAtRest);
}

void TestMacLedger::existing_file_is_not_touched() {
    // Neither a known header nor valid UTF-8 (0xFF never occurs in it), so a constructor that
    // parsed and tidied the file, or replaced what it could not read, would change these bytes.
    const QByteArray odd("not a ledger at all\n\xff");
    QVERIFY(write_bytes(path_, odd));
    MacLedger ledger(path_);
    QCOMPARE(read_bytes(path_), odd);
}

void TestMacLedger::appended_row_bytes() {
    MacLedger ledger(path_);
    // The arguments follow the column order after the time: IP, MAC, new IP, PN, internal code,
    // firmware version, status.
    QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:01", "192.168.1.50", "KV-R20-202605-001", "A-0001", "1.0.3",
                          "OK"));
    QVERIFY(ledger.append("10.10.10.100"));  // status defaults to OK, the rest to empty text

    const QByteArray bytes = read_bytes(path_);
    QVERIFY(bytes.startsWith(kHeader));
    // Splitting at the line feed leaves the carriage return on each row, which is how the CR LF
    // ending gets checked. Two complete rows give three pieces, the last one empty; a missing
    // final line end would make that piece disappear.
    const QList<QByteArray> lines = bytes.mid(kHeader.size()).split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(2), QByteArray());
    const QRegularExpression time("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    // The time takes 14 characters, as in "05-14 09:03:07": five for the date, one blank, eight
    // for the clock. It is matched by its shape because its value depends on when the test runs,
    // and the remainder from position 14 is compared exactly.
    QVERIFY(time.match(QString::fromUtf8(lines.at(0).left(14))).hasMatch());
    QCOMPARE(lines.at(0).mid(14),
             QByteArray(",10.10.10.100,02:4B:01:00:00:01,192.168.1.50,KV-R20-202605-001,A-0001,1.0.3,OK\r"));
    QCOMPARE(lines.at(1).mid(14), QByteArray(",10.10.10.100,,,,,,OK\r"));
    QCOMPARE(QDateTime::currentDateTime().toString("MM-dd"), QString::fromUtf8(lines.at(1).left(5)));
}

void TestMacLedger::append_replaces_rows_of_the_same_mac_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("two earlier rows of the MAC")
        << QStringList{"M1", "X", "M2", "X", "M3"} << "X" << QStringList{"M1", "M2", "M3", "X"};
    // Rows without a MAC are not duplicates of one another. Both old ones stay and a third joins
    // them, whereas treating empty text as a key would leave just "M1" and the new row.
    QTest::newRow("empty MAC removes nothing") << QStringList{"", "M1", ""} << "" << QStringList{"", "M1", "", ""};
    QTest::newRow("placeholder is text like any other")
        << QStringList{"(unchanged)", "M1", "(unchanged)"} << "(unchanged)" << QStringList{"M1", "(unchanged)"};
    // No case folding and no trimming: the lower-case form and the one with a trailing blank count
    // as other MACs, so all three rows remain.
    QTest::newRow("exact text only") << QStringList{"02:4b:01:00:00:01", "02:4B:01:00:00:01 "} << "02:4B:01:00:00:01"
                                     << QStringList{"02:4b:01:00:00:01", "02:4B:01:00:00:01 ", "02:4B:01:00:00:01"};
    // In the file "=X" carries a guarding apostrophe and "a,b" stands in quotes. The comparison
    // has to use the decoded field, since raw bytes would not equal the MAC passed to append.
    QTest::newRow("guarded and quoted MACs compare by text")
        << QStringList{"=X", "a,b", "M"} << "=X" << QStringList{"a,b", "M", "=X"};
}

void TestMacLedger::append_replaces_rows_of_the_same_mac() {
    QFETCH(QStringList, before);
    QFETCH(QString, mac);
    QFETCH(QStringList, after);
    QList<QStringList> rows;
    for (int i = 0; i < before.size(); ++i)
        rows << row(before.at(i), QStringLiteral("A-%1").arg(i));
    QVERIFY(write_bytes(path_, ledger_bytes(rows)));
    MacLedger ledger(path_);
    QVERIFY(ledger.append("1.2.3.4", mac, "", "PN", "B-0001", "", "OK"));
    const Records records = ledger._read_all();
    QCOMPARE(macs_of(records), after);
    // The earlier rows have codes such as A-0 and A-1, so finding B-0001 at the end shows that the
    // new row was written there, not that an old row with the same MAC was moved.
    QCOMPARE(records.last().value("内部编号"), QStringLiteral("B-0001"));
}

void TestMacLedger::awkward_values_round_trip_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("comma") << "KV,R20";
    QTest::newRow("quote") << "say \"R20\"";
    QTest::newRow("line feed") << "two\nlines";
    QTest::newRow("CR LF") << "two\r\nlines";
    QTest::newRow("all together") << "a,\"b\"\r\nc";
    QTest::newRow("Chinese") << QStringLiteral("（未修改）");
    // The formula guard is an apostrophe too, so the reader must not strip one that belongs to the
    // value: this text has to come back with its apostrophe still in place.
    QTest::newRow("leading apostrophe") << "'quoted";
    QTest::newRow("formula") << "=HYPERLINK(\"http://x\",\"y\")";
}

void TestMacLedger::awkward_values_round_trip() {
    QFETCH(QString, value);
    MacLedger ledger(path_);
    QVERIFY(ledger.append(value, value, value, value, value, value, "OK"));
    QVERIFY(ledger.append("2", "other"));  // the rewrite copies the first row through
    const Records records = ledger._read_all();
    QCOMPARE(records.size(), 2);
    // mid(1, 6) takes the columns from IP to firmware version, the six that received the value.
    // The time is set by the ledger and the status was passed as "OK".
    for (const QString &column : LEDGER_FIELDNAMES().mid(1, 6))
        QCOMPARE(records.at(0).value(column), value);
    QCOMPARE(records.at(0).value("状态"), QStringLiteral("OK"));
}

void TestMacLedger::formula_guard_in_the_file() {
    MacLedger ledger(path_);
    QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:01", "", "=cmd|' /C calc'!A0-R20-202605-001", "A-0001",
                          "-1.0", "OK"));
    const QByteArray bytes = read_bytes(path_);
    // The guard goes before a field starting with "=" or "-", here the PN and the version, and not
    // before A-0001, whose dash is further in. The reads below expect the original text, so the
    // apostrophe exists in the file alone.
    QVERIFY(bytes.contains(",'=cmd|' /C calc'!A0-R20-202605-001,A-0001,'-1.0,OK\r\n"));
    const Records records = ledger._read_all();
    QCOMPARE(records.at(0).value("PN"), QStringLiteral("=cmd|' /C calc'!A0-R20-202605-001"));
    QCOMPARE(records.at(0).value("固件版本"), QStringLiteral("-1.0"));
    // A normal row carries no apostrophe at all.
    QVERIFY(ledger.append("10.10.10.101", "02:4B:01:00:00:02", "", "KV-R20-202605-001", "A-0002", "1.0", "OK"));
    QVERIFY(read_bytes(path_).endsWith(",10.10.10.101,02:4B:01:00:00:02,,KV-R20-202605-001,A-0002,1.0,OK\r\n"));
}

void TestMacLedger::headerless_rows_by_position() {
    // Without a header the first line is data. The ten fields are cut to eight, the short rows are
    // filled up with empty text, and the two blank lines, one ending in CR LF and one in LF, give
    // no record: five lines, three records.
    QVERIFY(write_bytes(path_, "1,2,3,4,5,6,7,8,9,10\r\n\r\na,b,c\n\nx\r\n"));
    MacLedger ledger(path_);
    const Records records = ledger._read_all();
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0), record_of({"1", "2", "3", "4", "5", "6", "7", "8"}));
    QCOMPARE(records.at(1), record_of({"a", "b", "c", "", "", "", "", ""}));
    QCOMPARE(records.at(2), record_of({"x"}));
}

void TestMacLedger::tool_file_reads_back_exactly() {
    const QList<QStringList> rows{row("M1", "A-0001"), row("M,2", "A-0002", "WRITE_FAIL"),
                                  row("M3", "A-0003", "VERIFY_WARN")};
    QVERIFY(write_bytes(path_, ledger_bytes(rows)));
    MacLedger ledger(path_);
    Records expected;
    for (const QStringList &r : rows)
        expected << record_of(r);
    QCOMPARE(ledger._read_all(), expected);
    // A header with blanks before it is still the header.
    QVERIFY(write_bytes(path_, " \t" + ledger_bytes(rows).mid(3)));
    QCOMPARE(ledger._read_all(), expected);
}

void TestMacLedger::rewrite_normalises_and_keeps_plain_rows_byte_for_byte() {
    // Rows in every form the reader accepts: the rewrite must give exactly the file the
    // writer makes of the records read, whatever rows it copied through.
    const QByteArray messy = QByteArray("\xEF\xBB\xBF") + LEDGER_FIELDNAMES().join(",").toUtf8() +
                             "\n05-14 09:00:00,1,M1,,PN,A-0001,1.0,OK\r\n"             // plain: copied
                             "05-14 09:00:01,\"2\",M2,,PN,A-0002,1.0,OK\r\n"           // needless quotes
                             "05-14 09:00:02,3,M3,,=PN,A-0003,1.0,OK\r\n"              // unguarded formula
                             "05-14 09:00:03,4,M4,,PN,A-0004,1.0,OK,extra,fields\r\n"  // ten fields
                             "05-14 09:00:04,5,M5\n"                                   // three fields, LF
                             "\r\n"                                                    // blank line
                             "05-14 09:00:05,6,M6,,\"P\r\nN\",A-0006,1.0,OK\r\n"       // multi-line field
                             "05-14 09:00:06,7,M7,,PN,A-0007,1.0,OK";                  // no line end
    QVERIFY(write_bytes(path_, messy));
    MacLedger ledger(path_);
    const Records before = ledger._read_all();
    // Seven rows carry data; the blank line is not a record and the line break inside the quoted
    // PN does not start a new one.
    QCOMPARE(before.size(), 7);
    // Deleting no positions still rewrites the file, which makes it a way to run the rewrite
    // without altering any record.
    QVERIFY(ledger.delete_records({}));
    QList<QStringList> rows;
    // The expected file is built from the records as read, by way of the CSV writer, so it has no
    // needless quotes, exactly eight fields a row, CR LF throughout and a guarded "=PN".
    for (const LedgerRecord &r : before) {
        QStringList fields;
        for (const QString &name : LEDGER_FIELDNAMES())
            fields << r.value(name);
        rows << fields;
    }
    const QByteArray expected = ledger_bytes(rows);
    QCOMPARE(read_bytes(path_), expected);
    QCOMPARE(ledger._read_all(), before);
    // And a file in the writer's form is rewritten unchanged.
    QVERIFY(ledger.delete_records({}));
    QCOMPARE(read_bytes(path_), expected);
}

void TestMacLedger::legacy_file_is_read_by_its_own_header_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Records>("records");
    // The column is renamed when read, so the value 7 is found under mac_seq. The second row has
    // three fields for four columns and gets no status key at all, unlike short rows in the tool's
    // own format, which are filled with empty text.
    QTest::newRow("serial_number becomes mac_seq")
        << QByteArray(
               "timestamp,mac,serial_number,status\r\n2024-01-02 03:04:05,02:4B:01:00:00:07,7,OK\r\n\r\n"
               "2024-01-02 03:05:00,02:4B:01:00:00:08,8\r\n")
        << Records{LedgerRecord{{"timestamp", "2024-01-02 03:04:05"},
                                {"mac", "02:4B:01:00:00:07"},
                                {"mac_seq", "7"},
                                {"status", "OK"}},
                   LedgerRecord{{"timestamp", "2024-01-02 03:05:00"}, {"mac", "02:4B:01:00:00:08"}, {"mac_seq", "8"}}};
    // With a mac_seq column already there, renaming serial_number would put two values under one
    // key, so it keeps its name. The blanks after the byte order mark stay part of the first
    // column's name, though the file is still recognised as legacy.
    QTest::newRow("mac_seq present, serial_number stays")
        << QByteArray("\xEF\xBB\xBF  timestamp,mac_seq,serial_number\n1,2,3\n")
        << Records{LedgerRecord{{"  timestamp", "1"}, {"mac_seq", "2"}, {"serial_number", "3"}}};
}

void TestMacLedger::legacy_file_is_read_by_its_own_header() {
    QFETCH(QByteArray, bytes);
    QFETCH(Records, records);
    QVERIFY(write_bytes(path_, bytes));
    MacLedger ledger(path_);
    QCOMPARE(ledger._read_all(), records);
    const LedgerReadResult detailed = ledger.read_all_detailed();
    QVERIFY(detailed.legacy);
    QCOMPARE(detailed.legacy_header.first().trimmed(), QStringLiteral("timestamp"));
    QVERIFY(ledger.get_all_sns().isEmpty());  // no "状态" column
    QCOMPARE(ledger.get_records().total, records.size());
}

void TestMacLedger::legacy_file_is_kept_whole_on_rewrite_data() {
    QTest::addColumn<bool>("by_append");
    QTest::newRow("append") << true;
    QTest::newRow("clear_all") << false;
}

void TestMacLedger::legacy_file_is_kept_whole_on_rewrite() {
    QFETCH(bool, by_append);
    const QByteArray legacy("timestamp,mac,serial_number\r\n2024-01-02 03:04:05,02:4B:01:00:00:07,7\r\n");
    QVERIFY(write_bytes(path_, legacy));
    MacLedger ledger(path_);
    // Both operations replace the file's contents, so both must first put the old format aside;
    // append also has its own row to write into the new file.
    const LedgerResult result = by_append ? ledger.append("10.10.10.100", "02:4B:01:00:00:09", "", "PN", "A-0009")
                                          : ledger.clear_all();
    QVERIFY2(result.ok, qPrintable(result.error));

    const QStringList kept = QDir(dir_->path()).entryList({"mac_ledger.legacy-*.csv"}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    // The copy must match the original byte for byte, not be a converted version, as it becomes
    // the one place where the old rows exist.
    QCOMPARE(read_bytes(dir_->filePath(kept.first())), legacy);
    QVERIFY(result.notice.contains(QDir::toNativeSeparators(dir_->filePath(kept.first()))));
    QVERIFY(result.notice.contains(QDir::toNativeSeparators(path_)));

    const QByteArray now = read_bytes(path_);
    QVERIFY(now.startsWith(kHeader));
    if (by_append) {
        QCOMPARE(macs_of(ledger._read_all()), QStringList{"02:4B:01:00:00:09"});
        // The 9 comes from code A-0009 with the default status OK. The legacy row's serial number
        // 7 is no longer counted, since that row now lives in the file set aside.
        QCOMPARE(ledger.get_all_sns(), QList<int>{9});
    } else {
        QCOMPARE(now, kHeader);
    }
    // The next change is an ordinary one: nothing more is set aside.
    const LedgerResult next = ledger.append("10.10.10.100", "02:4B:01:00:00:0A");
    QVERIFY(next.ok);
    QVERIFY(next.notice.isEmpty());
    QCOMPARE(QDir(dir_->path()).entryList({"mac_ledger.legacy-*.csv"}, QDir::Files).size(), 1);
}

// Append and clear_all set a legacy file aside and start a new one; a delete by position is
// refused instead. The folder listing shows that the refusal happens before any copy is made.
void TestMacLedger::legacy_file_refuses_single_deletes() {
    const QByteArray legacy("timestamp,mac\r\n1,A\r\n2,B\r\n");
    QVERIFY(write_bytes(path_, legacy));
    MacLedger ledger(path_);
    const LedgerResult result = ledger.delete_records({0});
    QVERIFY(!result.ok);
    QVERIFY(result.error.contains(QDir::toNativeSeparators(path_)));
    QCOMPARE(read_bytes(path_), legacy);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), kLedgerAtRest);
}

void TestMacLedger::sequence_numbers_of_successful_rows() {
    QVERIFY(write_bytes(path_, ledger_bytes({row("M1", "A-0001"), row("M2", "B-0003"), row("M3", "A-0003"),
                                             row("M4", "A-0002", "WRITE_FAIL"), row("M5", "A-0004", "VERIFY_WARN"),
                                             row("M6", "A-0000"), row("M7", "X"), row("M8", "A-0005", "ok"),
                                             row("M9", "A-0006", " OK")})));
    MacLedger ledger(path_);
    // Traced row by row: A-0001 gives 1, B-0003 gives 3 whatever its prefix, and A-0003 repeats
    // the 3, which is listed once. WRITE_FAIL, VERIFY_WARN, "ok" and " OK" are not exactly "OK",
    // A-0000 is zero and "X" has no dash, so those rows add nothing.
    QCOMPARE(ledger.get_all_sns(), (QList<int>{1, 3}));
    QCOMPARE(ledger.get_all_sns(0x7F), (QList<int>{1, 3}));  // the model code pools all

    // Codes in every raw form read the same as their text.
    QVERIFY(write_bytes(path_, ledger_bytes({row("M1", "A- 0007 "), row("M2", "A-\u30008\u3000"), row("M3", "A-9,x"),
                                             row("M4", "-10"), row("M5", "A-0007"), row("M6", "A-+11-B")})));
    // "A-9,x" drops out because the text after its dash is "9,x", no number. "-10" counts as 10,
    // as its dash may be the first character, and the second 7 is not repeated.
    QCOMPARE(ledger.get_all_sns(), (QList<int>{7, 8, 10, 11}));
}

void TestMacLedger::internal_code_sequence_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("sequence");  // 0: none
    QTest::newRow("A-0001") << "A-0001" << 1;
    QTest::newRow("five digits") << "A-65535" << 65535;
    QTest::newRow("blanks around") << "A- 7 " << 7;
    QTest::newRow("up to the next dash") << "A-0003-x" << 3;
    QTest::newRow("plus sign") << "A-+5" << 5;
    QTest::newRow("no dash") << "X" << 0;
    QTest::newRow("nothing after the dash") << "A-" << 0;
    QTest::newRow("not a number") << "A-abc" << 0;
    QTest::newRow("zero") << "A-0000" << 0;
    // The number is the text between the first dash and the next one. Here that is empty, so the 5
    // is not reached and is not taken as minus five either.
    QTest::newRow("double dash") << "A--5" << 0;
    // Greater than an int can hold, so it counts as no number instead of wrapping round to some
    // other sequence.
    QTest::newRow("too large") << "A-99999999999" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("ideographic blanks") << QStringLiteral("A-\u300012\u3000") << 12;
    // Ideographic blanks are trimmed like ordinary ones, as the row before shows, but full-width
    // digits are not read as digits.
    QTest::newRow("full-width digits") << QStringLiteral("A-\uFF11") << 0;
}

void TestMacLedger::internal_code_sequence() {
    QFETCH(QString, code);
    QFETCH(int, sequence);
    // The function returns an optional; value_or(0) turns "no number" into the 0 that the table
    // uses for it.
    QCOMPARE(::internal_code_sequence(code).value_or(0), sequence);
}

void TestMacLedger::newest_records_with_total() {
    QList<QStringList> rows;
    for (int i = 1; i <= 250; ++i)
        rows << row(QStringLiteral("M%1").arg(i));
    QVERIFY(write_bytes(path_, ledger_bytes(rows)));
    MacLedger ledger(path_);

    // Without an argument the page holds at most 200 records: the last ones of the file, still in
    // file order. Of 250 rows that is 250 - 200 + 1 = 51 up to 250, while total goes on counting
    // the whole file.
    LedgerPage page = ledger.get_records();
    QCOMPARE(page.total, 250);
    QCOMPARE(page.records.size(), 200);
    QCOMPARE(page.records.first().value("MAC"), QStringLiteral("M51"));
    QCOMPARE(page.records.last().value("MAC"), QStringLiteral("M250"));
    QVERIFY(page.complete);

    page = ledger.get_records(1000);
    QCOMPARE(page.records.size(), 250);
    // A limit of zero means no records, not unlimited, and the total is still right.
    page = ledger.get_records(0);
    QCOMPARE(page.records.size(), 0);
    QCOMPARE(page.total, 250);
}

void TestMacLedger::delete_positions_data() {
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QStringList>("left");
    // Positions count from zero. 999 lies past the end and is passed over without failing the
    // call, so M0 and M5 still go.
    QTest::newRow("0, 5 and 999") << QList<int>{0, 5, 999}
                                  << QStringList{"M1", "M2", "M3", "M4", "M6", "M7", "M8", "M9"};
    // All positions refer to the file as it was before the call. Deleting one at a time would
    // remove M3, then the M4 that had moved up to position 3.
    QTest::newRow("a position twice") << QList<int>{3, 3}
                                      << QStringList{"M0", "M1", "M2", "M4", "M5", "M6", "M7", "M8", "M9"};
    QTest::newRow("negative ignored") << QList<int>{-1, 9}
                                      << QStringList{"M0", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8"};
    QTest::newRow("none") << QList<int>{} << QStringList{"M0", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8", "M9"};
}

void TestMacLedger::delete_positions() {
    QFETCH(QList<int>, positions);
    QFETCH(QStringList, left);
    QList<QStringList> rows;
    for (int i = 0; i < 10; ++i)
        rows << row(QStringLiteral("M%1").arg(i));
    QVERIFY(write_bytes(path_, ledger_bytes(rows)));
    MacLedger ledger(path_);
    QVERIFY(ledger.delete_records(positions));
    QCOMPARE(macs_of(ledger._read_all()), left);
}

void TestMacLedger::delete_shown_records_checks_they_did_not_move() {
    QList<QStringList> rows;
    for (int i = 0; i < 5; ++i)
        rows << row(QStringLiteral("M%1").arg(i));
    QVERIFY(write_bytes(path_, ledger_bytes(rows)));
    MacLedger ledger(path_);
    const Records shown = ledger._read_all();

    // Another writer appends a row for M1: M1 moves to the end, M2 moves up to position 1.
    QVERIFY(ledger.append("1", "M1"));
    const QByteArray after_append = read_bytes(path_);
    // The file now reads M0, M2, M3, M4, M1. Position 1 was shown as M1 and holds M2, position 2
    // was shown as M2 and holds M3, so the call reports a conflict and deletes nothing. Going by
    // position alone would have removed two wrong rows.
    LedgerResult result = ledger.delete_shown_records({{1, shown.at(1)}, {2, shown.at(2)}});
    QVERIFY(!result.ok);
    QVERIFY(result.conflict);
    QVERIFY(result.error.contains(QDir::toNativeSeparators(path_)));
    QCOMPARE(read_bytes(path_), after_append);

    // Positions that still hold what was shown are deleted.
    const Records now = ledger._read_all();
    // Positions 0 and 2 hold M0 and M3, just as they were read a moment ago, so both go and M2,
    // M4, M1 remain.
    result = ledger.delete_shown_records({{0, now.at(0)}, {2, now.at(2)}});
    QVERIFY(result.ok);
    QCOMPARE(macs_of(ledger._read_all()), (QStringList{"M2", "M4", "M1"}));

    // A position past the end is a change too.
    result = ledger.delete_shown_records({{7, now.at(0)}});
    QVERIFY(result.conflict);
}

void TestMacLedger::clear_all_leaves_a_new_file() {
    MacLedger ledger(path_);
    QVERIFY(ledger.append("1", "M1"));
    QVERIFY(ledger.append("2", "M2"));
    QVERIFY(ledger.clear_all());
    QCOMPARE(read_bytes(path_), kHeader);
    QVERIFY(ledger._read_all().isEmpty());
}

void TestMacLedger::file_that_disappears_is_created_again() {
    MacLedger ledger(path_);
    QVERIFY(QFile::remove(path_));
    QVERIFY(ledger._read_all().isEmpty());
    QCOMPARE(ledger.get_records().total, 0);
    QVERIFY(ledger.get_all_sns().isEmpty());
    QVERIFY(ledger.append("1", "M1"));
    QCOMPARE(macs_of(ledger._read_all()), QStringList{"M1"});
    QVERIFY(read_bytes(path_).startsWith(kHeader));

    QVERIFY(QFile::remove(path_));
    // A missing file counts as an empty ledger: position 0 is past its end, nothing is deleted,
    // and the rewrite still creates the file with its header.
    QVERIFY(ledger.delete_records({0}));
    QCOMPARE(read_bytes(path_), kHeader);
    QVERIFY(QFile::remove(path_));
    QVERIFY(ledger.clear_all());
    QCOMPARE(read_bytes(path_), kHeader);
}

void TestMacLedger::partial_read_refuses_every_rewrite_data() {
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("problem");
    QTest::newRow("saved as Latin-1") << QByteArray("05-14 09:00:02,3,M3,,Na\xefve,A-0003,1.0,OK\r\n")
                                      << "line 4: the text is not valid UTF-8";
    // The open quote swallows everything up to the end of the file, the later good row included.
    // The problem is still given at the line where the quote began.
    QTest::newRow("quote never closed") << QByteArray("05-14 09:00:02,3,M3,,\"PN,A-0003,1.0,OK\r\nx,y\r\n")
                                        << "line 4: a quoted field is not closed";
    QTest::newRow("text after a quote") << QByteArray("05-14 09:00:02,3,M3,,\"PN\"x,A-0003,1.0,OK\r\n")
                                        << "line 4: unexpected text after a closing quote";
    // The length 40 is spelled out because a QByteArray made from a plain C string would end at
    // the NUL and lose the rest of the row.
    QTest::newRow("NUL") << QByteArray("05-14 09:00:02,3,M3\0,,PN,A-0003,1.0,OK\r\n", 40)
                         << "line 4: the text holds a NUL character";
}

void TestMacLedger::partial_read_refuses_every_rewrite() {
    QFETCH(QByteArray, tail);
    QFETCH(QString, problem);
    // A valid row follows the damaged one. It must not be shown, because reading stops at the
    // first problem and does not pick up again further on.
    const QByteArray bytes = ledger_bytes({row("M1", "A-0001"), row("M2", "A-0002")}) + tail +
                             "05-14 09:00:03,4,M4,,PN,A-0004,1.0,OK\r\n";
    QVERIFY(write_bytes(path_, bytes));
    MacLedger ledger(path_);

    // Reading for display shows what could be read, and says where it stopped.
    const LedgerPage page = ledger.get_records();
    QCOMPARE(macs_of(page.records), (QStringList{"M1", "M2"}));
    QVERIFY(!page.complete);
    QCOMPARE(page.problem, problem);
    QCOMPARE(ledger.get_all_sns(), (QList<int>{1, 2}));

    // All four changes run on the same file before anything is checked, so the byte comparison at
    // the end covers them together. Even clear_all is refused, since it would discard rows that
    // nobody has been able to read.
    const QList<LedgerResult> refused{ledger.append("1", "M9"), ledger.delete_records({0}), ledger.clear_all(),
                                      ledger.delete_shown_records({{0, page.records.at(0)}})};
    for (const LedgerResult &r : refused) {
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(QDir::toNativeSeparators(path_)), qPrintable(r.error));
        QVERIFY2(r.error.contains(problem), qPrintable(r.error));
    }
    QCOMPARE(read_bytes(path_), bytes);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), kLedgerAtRest);
}

void TestMacLedger::no_writable_directory_data() {
    QTest::addColumn<QString>("relative_path");
    QTest::addColumn<bool>("needs_permissions");
    QTest::newRow("directory does not exist") << "missing/mac_ledger.csv" << false;
    QTest::newRow("a file where the directory should be") << "plain_file/mac_ledger.csv" << false;
    QTest::newRow("directory without write access") << "locked/mac_ledger.csv" << true;
}

void TestMacLedger::no_writable_directory() {
    QFETCH(QString, relative_path);
    QFETCH(bool, needs_permissions);
    QVERIFY(write_bytes(dir_->filePath("plain_file"), "x"));
    QVERIFY(QDir(dir_->path()).mkdir("locked"));
    const ReadOnlyFolder locked(dir_->filePath("locked"));
    // The folder is locked for all three table rows, but just the one that relies on permissions
    // is skipped where they have no effect, as for root.
    if (needs_permissions && !locked.active())
        QSKIP(qPrintable(QStringLiteral("no read-only folder here: ") + locked.problem()));

    const QString path = dir_->filePath(relative_path);
    MacLedger ledger(path);
    // The constructor does not fail outright: the object stays usable and keeps the reason, with
    // the path in the platform's notation, for the caller to ask for.
    QVERIFY(!ledger.creation_error().isEmpty());
    QVERIFY2(ledger.creation_error().contains(QDir::toNativeSeparators(path)), qPrintable(ledger.creation_error()));
    QVERIFY(!QFileInfo::exists(path));

    // Every later operation reports failure or reads nothing; none crashes.
    const LedgerResult appended = ledger.append("1", "M1");
    QVERIFY(!appended.ok);
    QVERIFY(appended.error.contains(QDir::toNativeSeparators(path)));
    QVERIFY(!ledger.delete_records({0}).ok);
    QVERIFY(!ledger.clear_all().ok);
    QVERIFY(ledger._read_all().isEmpty());
    QCOMPARE(ledger.get_records().total, 0);
    QVERIFY(ledger.get_all_sns().isEmpty());
    QVERIFY(!QFileInfo::exists(path));
}

void TestMacLedger::read_only_ledger_is_left_alone() {
    if (!read_only_file_stops_writes(dir_->path()))
        QSKIP("a file without write permission can still be written here (root, or Wine run by root)");
    MacLedger ledger(path_);
    // The row is written while the file can still be changed, so there is something to lose when
    // the second append is refused.
    QVERIFY(ledger.append("1", "M1"));
    const QByteArray before = read_bytes(path_);
    QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner));
    const LedgerResult result = ledger.append("2", "M2");
    QVERIFY(!result.ok);
    QVERIFY(result.error.contains(QDir::toNativeSeparators(path_)));
    QCOMPARE(read_bytes(path_), before);
    // Write permission is given back so that the temporary folder can be deleted on Windows too.
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
}

void TestMacLedger::full_disk_leaves_the_old_ledger() {
    // A disk that fills while the last buffered bytes are written: the change must fail
    // and the ledger on disk keep every row it had, never a cut-short new version.
    MacLedger ledger(path_);
    // The loop number becomes two hexadecimal digits, 00 to 13 for 0 to 19. With twenty different
    // MACs no append replaces an earlier row, so the file keeps growing.
    for (int i = 0; i < 20; ++i)
        QVERIFY(ledger.append("10.10.10.100", QStringLiteral("02:4B:01:00:00:%1").arg(i, 2, 16, QLatin1Char('0'))));
    const QByteArray before = read_bytes(path_);
    {
        // Ten bytes less than the file already has, so a new version with one more row cannot fit
        // and its writing breaks off near the end. The braces end the limit's life before the
        // files are compared.
        FileSizeLimit limit(quint64(before.size()) - 10);
        if (!limit.active())
            QSKIP(FileSizeLimit::UNAVAILABLE);
        const LedgerResult result = ledger.append("10.10.10.100", "02:4B:01:00:00:FF");
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(QDir::toNativeSeparators(path_)), qPrintable(result.error));
        // The system's own reason, although the write that failed had written part.
        QVERIFY2(result.error.endsWith(": " + qt_error_string(EFBIG)), qPrintable(result.error));
    }
    QCOMPARE(read_bytes(path_), before);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), kLedgerAtRest);
}

// Whoever copies rows elsewhere (the shared ledger's outbox) must have each row before
// the file holds it, so that no crash leaves a row in the file alone; and is told it was
// written only when it was.
void TestMacLedger::append_hook_hears_of_a_row_before_the_file_changes() {
    MacLedger ledger(path_);
    // Appended before a hook is set, so this row must not turn up in heard.
    QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:01"));
    QStringList heard;
    QList<QByteArray> file_when_heard;
    QList<QByteArray> file_when_written;
    // The hook gets the row's fields in column order, so index 2 is the MAC, and returns a second
    // function that the ledger calls once the row is in the file. Both take a snapshot of the
    // file, which makes the order of events visible afterwards.
    ledger.set_append_hook([&](const QStringList &row) -> std::function<void()> {
        heard << row.value(2);
        file_when_heard << read_bytes(path_);
        return [&] { file_when_written << read_bytes(path_); };
    });

    const QByteArray before = read_bytes(path_);
    QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:02"));
    QCOMPARE(heard, QStringList{"02:4B:01:00:00:02"});
    // At the hook's call the file still had its old bytes; at the returned function's call,
    // compared next, it already had the final ones.
    QCOMPARE(file_when_heard, QList<QByteArray>{before});
    QCOMPARE(file_when_written, QList<QByteArray>{read_bytes(path_)});
    QVERIFY(read_bytes(path_).contains("02:4B:01:00:00:02"));

    // A row the disk refuses: heard (it may already be on a unit), never reported written.
    const QByteArray kept = read_bytes(path_);
    {
        FileSizeLimit limit(quint64(kept.size()) - 10);
        if (!limit.active())
            QSKIP(FileSizeLimit::UNAVAILABLE);
        QVERIFY(!ledger.append("10.10.10.100", "02:4B:01:00:00:03").ok);
    }
    QCOMPARE(heard, (QStringList{"02:4B:01:00:00:02", "02:4B:01:00:00:03"}));
    // Still one entry, from the append that succeeded: for the refused row the hook ran, but the
    // function it returned was never called.
    QCOMPARE(file_when_written.size(), 1);
    QCOMPARE(read_bytes(path_), kept);
}

// Runs the tests under a QCoreApplication, so they need no display. The moc file is included
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMacLedger)
#include "test_mac_ledger.moc"
