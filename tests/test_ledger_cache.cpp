// What the ledger keeps in memory between operations: the rule that tells an unchanged
// file from a changed one, every kind of change another program can make (each must be
// seen by the next read and kept by the next rewrite), and long runs of changes after
// which the view from memory must be exactly what a fresh read of the file gives.

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <filesystem>

#include "records/csv.h"
#include "records/file_stamp.h"
#include "records/ledger_cache.h"
#include "records/ledger_file.h"
#include "records/mac_ledger.h"
#include "support/file_bytes.h"
#include "support/ram_temp_dir.h"

using namespace korvane;

Q_DECLARE_METATYPE(korvane::FileStamp)

namespace {

constexpr qint64 kSecond = 1000000000;

void write_in_place(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));  // no truncation: the same file, as an editor that saves in place
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
    QVERIFY(f.resize(bytes.size()));
}

// Another program saving the way many editors do: a new file renamed over the old one.
void write_by_rename(const QString &path, const QByteArray &bytes) {
    const QString temp = path + ".editor";
    {
        QFile f(temp);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }
    // std::filesystem replaces an existing file on Windows too (MoveFileEx), as rename(2) does.
    std::error_code error;
    std::filesystem::rename(std::filesystem::u8path(temp.toStdString()), std::filesystem::u8path(path.toStdString()),
                            error);
    QVERIFY2(!error, error.message().c_str());
}

QStringList row(const QString &mac, const QString &code, const QString &status = "OK") {
    return {"05-14 09:03:07", "10.10.10.100", mac, "", "KV-R20-202605-001", code, "1.0.3", status};
}

QStringList macs_of(const QList<LedgerRecord> &records) {
    QStringList macs;
    for (const LedgerRecord &r : records)
        macs << r.value("MAC");
    return macs;
}

QList<QStringList> fields_of(const QList<LedgerRecord> &records) {
    QList<QStringList> rows;
    for (const LedgerRecord &r : records) {
        QStringList fields;
        for (const QString &name : LEDGER_FIELDNAMES())
            fields << r.value(name);
        rows << fields;
    }
    return rows;
}

FileStamp stamp(qint64 modified_ns, qint64 changed_ns) {
    FileStamp s;
    s.valid = true;
    s.modified_ns = modified_ns;
    s.changed_ns = changed_ns;
    return s;
}

// Bytes this process has read so far (Linux: /proc/self/io), or -1 where not told.
qint64 bytes_read_so_far() {
#ifdef Q_OS_WIN
    // Linux's counter: a Windows build (under Wine, whose /proc is the emulator's own
    // process, which also maps files instead of reading them) has none to ask.
    return -1;
#endif
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    }
    return -1;
}

}  // namespace

class TestLedgerCache : public QObject {
    Q_OBJECT
private slots:
    void settled_stamps_data();
    void settled_stamps();
    void stamp_unchanged_but_bytes_changed();
    void change_by_another_program_data();
    void change_by_another_program();
    void growth_by_another_program_data();
    void growth_by_another_program();
    void memory_matches_a_fresh_read_after_many_changes();
};

void TestLedgerCache::settled_stamps_data() {
    QTest::addColumn<FileStamp>("file");
    QTest::addColumn<qint64>("confirmed_at");
    QTest::addColumn<bool>("settled");
    const qint64 t = 1'700'000'000 * kSecond;
    QTest::newRow("known 3 s after its last change") << stamp(t, t) << t + 3 * kSecond << true;
    QTest::newRow("known 1 s after: a change may share its times") << stamp(t, t) << t + kSecond << false;
    QTest::newRow("metadata changed later (rename)") << stamp(t - 10 * kSecond, t) << t + kSecond << false;
    QTest::newRow("data changed later than metadata") << stamp(t, t - 10 * kSecond) << t + kSecond << false;
    QTest::newRow("times ahead of our clock (a share's clock)")
        << stamp(t + 60 * kSecond, t + 60 * kSecond) << t << false;
    QTest::newRow("no file") << FileStamp() << t << false;
}

void TestLedgerCache::settled_stamps() {
    QFETCH(FileStamp, file);
    QFETCH(qint64, confirmed_at);
    QFETCH(bool, settled);
    QCOMPARE(stamp_is_settled(file, confirmed_at), settled);
}

void TestLedgerCache::stamp_unchanged_but_bytes_changed() {
    // An edit in place that keeps the size within one tick of the file system's clock
    // leaves the stamp as it was. Made here by telling the cache that the file, under
    // the stamp it has now, holds other bytes than it does.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    const QByteArray on_disk = csv_write(LEDGER_FIELDNAMES(), {row("M1", "A-0001"), row("M2", "A-0002")});
    const QByteArray believed = csv_write(LEDGER_FIELDNAMES(), {row("M1", "A-0001"), row("M3", "A-0003")});
    QCOMPARE(believed.size(), on_disk.size());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(on_disk);
    f.close();

    // Just now: the stamp cannot vouch for the bytes, so they are compared.
    LedgerCache fresh;
    fresh.replaced(LedgerContents::parse(believed), file_stamp(path));
    QCOMPARE(macs_of(fresh.load(path, false).records(0, 2)), (QStringList{"M1", "M2"}));
    QCOMPARE(fresh.sequence_numbers(), (QList<int>{1, 2}));

    // Long enough ago for the stamp to vouch (no slack for the clock): a read answers
    // from memory without a look at the bytes, but a change always compares them.
    LedgerCache settled(0);
    settled.replaced(LedgerContents::parse(believed), file_stamp(path));
    QCOMPARE(macs_of(settled.load(path, false).records(0, 2)), (QStringList{"M1", "M3"}));
    QCOMPARE(settled.sequence_numbers(), (QList<int>{1, 3}));
    QCOMPARE(macs_of(settled.load(path, true).records(0, 2)), (QStringList{"M1", "M2"}));
    QCOMPARE(settled.sequence_numbers(), (QList<int>{1, 2}));
}

void TestLedgerCache::change_by_another_program_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("canonical");  // whether the other program wrote in the tool's form
    QTest::newRow("edited in place, same size") << "in place" << true;
    QTest::newRow("edited in place, same size, modification time put back") << "in place, time back" << true;
    QTest::newRow("saved as a new file of the same size") << "rename" << true;
    QTest::newRow("saved as a new file in another form") << "rename" << false;
    QTest::newRow("deleted and written again") << "recreate" << true;
    QTest::newRow("grown by one row in place") << "grow" << true;
}

void TestLedgerCache::change_by_another_program() {
    QFETCH(QString, how);
    QFETCH(bool, canonical);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    MacLedger ledger(path);
    for (int i = 1; i <= 5; ++i)
        QVERIFY(ledger.append("10.10.10.100", QStringLiteral("M%1").arg(i), "", "PN",
                              QStringLiteral("A-%1").arg(i, 4, 10, QLatin1Char('0'))));
    QCOMPARE(ledger.get_all_sns(), (QList<int>{1, 2, 3, 4, 5}));  // now held in memory

    // The other program turns M2's row into a failed unit with another number, and
    // the last row's MAC into M9: same length, so the same size.
    QList<QStringList> rows = fields_of(ledger._read_all());
    rows[1][5] = "A-0007";
    rows[1][7] = "NG";
    rows[4][2] = "M9";
    if (how == "grow")
        rows << row("M6", "A-0006");
    QByteArray bytes = csv_write(LEDGER_FIELDNAMES(), rows);
    if (!canonical)
        bytes = bytes.mid(3).replace("\r\n", "\n").replace(",PN,", ",\"PN\",");  // no BOM, LF, needless quotes
    const FileStamp before = file_stamp(path);
    if (how == "in place" || how == "in place, time back" || how == "grow") {
        const QDateTime modified = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
        write_in_place(path, bytes);
        if (how == "in place, time back") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    } else if (how == "rename") {
        write_by_rename(path, bytes);
    } else {
        QVERIFY(QFile::remove(path));
        write_by_rename(path, bytes);
    }
    qInfo("stamp %s", file_stamp(path) == before ? "unchanged (seen by its bytes)" : "changed");

    const QStringList expected_macs = how == "grow" ? QStringList{"M1", "M2", "M3", "M4", "M9", "M6"}
                                                    : QStringList{"M1", "M2", "M3", "M4", "M9"};
    QCOMPARE(macs_of(ledger.get_records().records), expected_macs);
    QCOMPARE(ledger.get_records().records.at(1).value("状态"), QStringLiteral("NG"));
    QCOMPARE(ledger.get_all_sns(), how == "grow" ? (QList<int>{1, 3, 4, 5, 6}) : (QList<int>{1, 3, 4, 5}));

    // A rewrite keeps the other program's change and adds its own row.
    QVERIFY(ledger.append("10.10.10.100", "M3", "", "PN", "A-0003"));
    QStringList after = expected_macs;
    after.removeAll("M3");
    after << "M3";
    const QList<LedgerRecord> now = MacLedger(path)._read_all();
    QCOMPARE(macs_of(now), after);
    QCOMPARE(now.at(1).value("内部编号"), QStringLiteral("A-0007"));
    QCOMPARE(ledger._read_all(), now);
    // ... written in the tool's form, whatever form the other program used.
    QCOMPARE(read_bytes(path), csv_write(LEDGER_FIELDNAMES(), fields_of(now)));
}

// Another program (a second window, the command line) appended rows: when the bytes the
// ledger knows are still there and the new ones are whole rows of the tool's form, only
// those are read; anything else is read whole. Either way the view is the file's.
void TestLedgerCache::growth_by_another_program_data() {
    QTest::addColumn<QByteArray>("added");  // at the end
    QTest::addColumn<QString>("edit");      // a row changed before that, in place
    QTest::addColumn<bool>("end_only");     // whether only the new end is read
    QByteArray two_rows;
    csv_append_row(two_rows, row("N1", "B-0001"));
    csv_append_row(two_rows, row("N2", "B-0002", "WRITE_FAIL"));
    QByteArray quoted;
    csv_append_row(quoted, row("N,1", "B-0001"));
    QTest::newRow("rows in the tool's form") << two_rows << QString() << true;
    QTest::newRow("a row with a quoted field") << quoted << QString() << true;
    QTest::newRow("rows with LF line ends") << QByteArray(two_rows).replace("\r\n", "\n") << QString() << false;
    QTest::newRow("a last row without its line end") << two_rows.left(two_rows.size() - 2) << QString() << false;
    QTest::newRow("and the last known row edited") << two_rows << "last" << false;
}

void TestLedgerCache::growth_by_another_program() {
    QFETCH(QByteArray, added);
    QFETCH(QString, edit);
    QFETCH(bool, end_only);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    QList<QStringList> rows;
    for (int i = 1; i <= 20000; ++i)  // about 1.3 MB
        rows << row(QStringLiteral("M%1").arg(i), QStringLiteral("A-%1").arg(i, 5, 10, QLatin1Char('0')));
    QByteArray bytes = csv_write(LEDGER_FIELDNAMES(), rows);
    QVERIFY(write_bytes(path, bytes));
    MacLedger ledger(path);
    QCOMPARE(ledger.get_records(1).total, 20000);
    QCOMPARE(ledger.get_all_sns().size(), 20000);

    if (edit == "last") {
        const int at = bytes.lastIndexOf(",OK\r\n");
        bytes.replace(at, 4, ",NG\r");
        rows.last()[7] = "NG";
    }
    write_in_place(path, bytes + added);
    const CsvTable added_rows = csv_read(added);
    for (const QStringList &r : added_rows.rows)
        rows << r;

    const qint64 read_before = bytes_read_so_far();
    const LedgerPage page = ledger.get_records(1 << 30);
    const qint64 read = bytes_read_so_far() - read_before;
    QCOMPARE(page.total, rows.size());
    QCOMPARE(fields_of(page.records), rows);
    if (read_before >= 0) {
        if (end_only)
            QVERIFY2(read < 64 * 1024, qPrintable(QString::number(read)));
        else
            QVERIFY2(read >= bytes.size(), qPrintable(QString::number(read)));
    }
    // What is held is the file, also for the numbers and the next change.
    QCOMPARE(ledger.get_all_sns(), MacLedger(path).get_all_sns());
    QVERIFY(ledger.append("10.10.10.100", "M3", "", "PN", "A-0003"));
    QVERIFY(ledger.append("10.10.10.100", "N9", "", "PN", "B-0009"));
    const QList<LedgerRecord> now = MacLedger(path)._read_all();
    QCOMPARE(ledger._read_all(), now);
    QCOMPARE(now.size(), rows.size() + 1);
    QCOMPARE(read_bytes(path), csv_write(LEDGER_FIELDNAMES(), fields_of(now)));
}

void TestLedgerCache::memory_matches_a_fresh_read_after_many_changes() {
    // Random changes, some of them by another program, with values that need quoting,
    // the formula guard or more than ASCII. After each, what this ledger object answers
    // (mostly from memory) must be what a new object reads from the file, and the file
    // must be exactly the tool's form of those records.
    QTemporaryDir dir(ram_temp_template(QStringLiteral("ledger-cache")));
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    MacLedger ledger(path);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator rng(seed);
    qInfo("seed %u", seed);
    const QStringList odd{"",     "a,b", "say \"hi\"", "two\r\nlines", QStringLiteral("（未修改）"),
                          "=1+2", "'x",  "(unchanged)"};
    const auto pick = [&](const QStringList &list) { return list.at(int(rng.bounded(list.size()))); };

    bool foreign_form = false;
    for (int step = 0; step < 400; ++step) {
        const int total = ledger.get_records(0).total;
        const quint32 what = rng.bounded(100);
        QString done;
        if (what < 55) {
            // A new MAC, an existing one, an empty one or an odd one.
            const quint32 kind = rng.bounded(4);
            const QString mac = kind == 0 ? QStringLiteral("N%1").arg(step)
                                : kind == 1 && total > 0
                                    ? ledger.get_records(total).records.at(int(rng.bounded(total))).value("MAC")
                                : kind == 2 ? QString()
                                            : pick(odd);
            const QString code = rng.bounded(3) ? QStringLiteral("A-%1").arg(rng.bounded(1, 60)) : pick(odd);
            const QString status = rng.bounded(4) ? QStringLiteral("OK") : QStringLiteral("WRITE_FAIL");
            QVERIFY(ledger.append(pick(odd), mac, pick(odd), "PN", code, pick(odd), status));
            foreign_form = false;
            done = "append " + mac;
        } else if (what < 70 && total > 0) {
            QList<int> positions;
            for (int n = int(rng.bounded(1, 4)); n > 0; --n)
                positions << int(rng.bounded(total + 2)) - 1;  // some outside
            QVERIFY(ledger.delete_records(positions));
            foreign_form = false;
            done = "delete";
        } else if (what < 78 && total > 0) {
            const QList<LedgerRecord> all = ledger._read_all();
            const int at = int(rng.bounded(total));
            QVERIFY(ledger.delete_shown_records({{at, all.at(at)}}));
            foreign_form = false;
            done = "delete shown";
        } else if (what < 80) {
            QVERIFY(ledger.clear_all());
            foreign_form = false;
            done = "clear";
        } else if (what < 90) {
            // Another program rewrites a row in place, renames a new version in, or adds
            // rows at the end (in the tool's form, or with LF line ends).
            QList<QStringList> rows = fields_of(MacLedger(path)._read_all());
            const quint32 how = rng.bounded(4);
            if (how < 2) {
                if (!rows.isEmpty())
                    rows[int(rng.bounded(rows.size()))][7] = rng.bounded(2) ? "OK" : "NG";
                const QByteArray bytes = csv_write(LEDGER_FIELDNAMES(), rows);
                if (how == 0)
                    write_in_place(path, bytes);
                else
                    write_by_rename(path, bytes);
            } else {
                QByteArray more;
                for (int n = int(rng.bounded(1, 4)); n > 0; --n)
                    csv_append_row(more, row(QStringLiteral("O%1-%2").arg(step).arg(n), pick(odd), pick(odd)));
                if (how == 3)
                    more.replace("\r\n", "\n");
                // Rows in another form stay so when more rows follow them in the tool's.
                foreign_form = foreign_form || how == 3;
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
                QCOMPARE(f.write(more), qint64(more.size()));
            }
            if (how < 2)
                foreign_form = false;
            done = "other program";
        } else {
            QCOMPARE(ledger.get_all_sns(), MacLedger(path).get_all_sns());
            done = "read";
        }

        MacLedger fresh(path);
        const LedgerPage mine = ledger.get_records(1 << 20);
        const LedgerPage theirs = fresh.get_records(1 << 20);
        QVERIFY2(mine.total == theirs.total && mine.records == theirs.records,
                 qPrintable(QStringLiteral("step %1 (%2), seed %3").arg(step).arg(done).arg(seed)));
        QVERIFY2(ledger.get_all_sns() == fresh.get_all_sns(),
                 qPrintable(QStringLiteral("step %1 (%2), seed %3").arg(step).arg(done).arg(seed)));
        // (Rows another program added in its own form stay so until the next change.)
        if (!foreign_form)
            QCOMPARE(read_bytes(path), csv_write(LEDGER_FIELDNAMES(), fields_of(theirs.records)));
    }
}

QTEST_GUILESS_MAIN(TestLedgerCache)
#include "test_ledger_cache.moc"
