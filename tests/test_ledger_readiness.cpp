// Whether the ledger can take a row, asked before a unit is touched: real files in a
// temporary folder, a folder made read-only (root-proof), locks held by another
// process, and a small file system of its own that is full or nearly full. Every check
// must leave the file and its folder exactly as they were, and must agree with what an
// append does next.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "records/change_lock.h"
#include "records/csv.h"
#include "records/identity.h"
#include "records/file_in_use.h"
#include "records/ledger_readiness.h"
#include "records/ledger_room.h"
#include "records/mac_ledger.h"
#include "support/file_bytes.h"
#include "support/file_lock_holder.h"
#include "support/read_only_folder.h"
#include "support/small_disk.h"

using namespace korvane;

namespace {

QByteArray tool_ledger() {
    return csv_write(LEDGER_FIELDNAMES(), {{"05-14 09:03:07", "10.10.10.100", "02:4B:01:00:00:01", "",
                                            "KV-R20-202605-001", "A-0001", "1.0.3", "OK"},
                                           {"05-14 09:04:07", "10.10.10.100", "02:4B:01:00:00:02", "",
                                            "KV-R20-202605-001", "A-0002", "1.0.3", "OK"}});
}

// What a folder holds, names and bytes: a check must leave no file behind. (Of the change
// lock's lasting file, what follows the holder's text: every taking of the lock names its
// holder there anew.)
QMap<QString, QByteArray> folder_contents(const QString &dir) {
    QMap<QString, QByteArray> out;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QByteArray bytes = info.isDir() ? QByteArray("<dir>") : read_bytes(info.filePath());
        if (info.fileName() == QLatin1String("mac_ledger.csv.lock"))
            bytes = bytes.mid(int(ChangeLock::HOLDER_BYTES));
        out.insert(info.fileName(), bytes);
    }
    return out;
}

}  // namespace

class TestLedgerReadiness : public QObject {
    Q_OBJECT
private slots:
    void each_state_of_the_ledger_data();
    void each_state_of_the_ledger();
    void a_held_ledger_is_ready_once_released();
    void room_a_row_needs_data();
    void room_a_row_needs();
    void room_sizes_for_the_operator_data();
    void room_sizes_for_the_operator();
    void a_disk_with_little_room_data();
    void a_disk_with_little_room();
};

void TestLedgerReadiness::each_state_of_the_ledger_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("kind");
    // Texts the problem must name (the folder's or file's path is added by the test).
    QTest::addColumn<QStringList>("names");

    const int ready = int(LedgerReadiness::Kind::Ready);
    const int unreadable = int(LedgerReadiness::Kind::Unreadable);
    const int folder = int(LedgerReadiness::Kind::FolderNotWritable);
    const int held = int(LedgerReadiness::Kind::HeldElsewhere);
    QTest::newRow("the tool's ledger with rows") << "tool" << ready << QStringList();
    QTest::newRow("no file yet: the row creates it") << "none" << ready << QStringList();
    QTest::newRow("an older ledger: kept aside by the row") << "legacy" << ready << QStringList();
    QTest::newRow("a quote never closed in an old row")
        << "unclosed quote" << unreadable << QStringList{"line 4: a quoted field is not closed"};
    QTest::newRow("saved as Latin-1") << "latin1" << unreadable << QStringList{"line 3: the text is not valid UTF-8"};
    QTest::newRow("a folder in the file's place") << "folder as file" << unreadable << QStringList{"directory"};
    QTest::newRow("read-only folder") << "read-only folder" << folder << QStringList();
    QTest::newRow("the folder is gone") << "missing folder" << folder << QStringList();
    QTest::newRow("record lock held by another process (office programs)")
        << "record lock" << held << QStringList{"locked by process"};
    QTest::newRow("whole-file lock held by another process")
        << "whole-file lock" << held << QStringList{"locked by another process"};
}

void TestLedgerReadiness::each_state_of_the_ledger() {
    QFETCH(QString, setup);
    QFETCH(int, kind);
    QFETCH(QStringList, names);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString folder = dir.path();
    if (setup == QLatin1String("missing folder"))
        folder = dir.filePath(QStringLiteral("station-share"));
    const QString path = QDir(folder).filePath(QStringLiteral("mac_ledger.csv"));

    std::unique_ptr<ReadOnlyFolder> read_only;
    std::unique_ptr<FileLockHolder> holder;
    if (setup == QLatin1String("tool") || setup == QLatin1String("read-only folder")) {
        QVERIFY(write_bytes(path, tool_ledger()));
    } else if (setup == QLatin1String("legacy")) {
        QVERIFY(write_bytes(path,
                            "timestamp,ip,mac,serial_number,status\r\n2024-01-05 10:00:00,10.10.10.100,"
                            "02:4B:01:00:00:01,1,OK\r\n"));
    } else if (setup == QLatin1String("unclosed quote")) {
        QVERIFY(write_bytes(path, tool_ledger() + "05-14 09:05:00,3,M3,,\"PN,A-0003,1.0,OK\r\nx,y\r\n"));
    } else if (setup == QLatin1String("latin1")) {
        QVERIFY(write_bytes(path, csv_write(LEDGER_FIELDNAMES(), {{"05-14 09:03:07", "1", "M1"}}) +
                                      "05-14 09:00:02,3,M3,,Na\xefve,A-0003,1.0,OK\r\n"));
    } else if (setup == QLatin1String("folder as file")) {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("mac_ledger.csv")));
    } else if (setup == QLatin1String("record lock") || setup == QLatin1String("whole-file lock")) {
        if (!FileLockHolder::available())
            QSKIP("no record or whole-file lock to hold on this system");
        QVERIFY(write_bytes(path, tool_ledger()));
        holder = std::make_unique<FileLockHolder>(path, setup == QLatin1String("record lock")
                                                            ? FileLockHolder::Kind::RecordLock
                                                            : FileLockHolder::Kind::WholeFile);
        QVERIFY2(holder->holding(), qPrintable(holder->problem()));
        if (setup == QLatin1String("record lock"))
            names = QStringList{QStringLiteral("locked by process %1").arg(holder->pid())};
    }
    if (setup == QLatin1String("read-only folder")) {
        read_only = std::make_unique<ReadOnlyFolder>(folder);
        if (!read_only->active())
            QSKIP(qPrintable(QStringLiteral("no read-only folder here: ") + read_only->problem()));
    }

    const QByteArray before = read_bytes(path);
    MacLedger ledger(path);
    if (setup == QLatin1String("none")) {
        QVERIFY(QFile::remove(path));  // the constructor made it; a ledger can vanish
    }
    const QMap<QString, QByteArray> before_check = folder_contents(folder);

    const LedgerReadiness r = check_ledger_ready(ledger);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(bool(r), kind == int(LedgerReadiness::Kind::Ready));

    // Nothing changed: not the file, not the folder (no probe file left behind).
    QCOMPARE(folder_contents(folder), before_check);
    if (setup != QLatin1String("none"))
        QCOMPARE(read_bytes(path), before);

    if (r) {
        QVERIFY(r.problem.isEmpty());
    } else {
        // The refusal names the file (or its folder), what went wrong, and what to do.
        const QString where = QDir::toNativeSeparators(kind == int(LedgerReadiness::Kind::FolderNotWritable) ? folder
                                                                                                             : path);
        QVERIFY2(r.problem.contains(where), qPrintable(r.problem));
        for (const QString &name : names)
            QVERIFY2(r.problem.contains(name), qPrintable(r.problem));
        QVERIFY(!r.remedy.isEmpty());
        QCOMPARE(ledger_refusal_text(r), r.problem + QStringLiteral("\n\n") + r.remedy);
    }

    // Auto-fill asks only whether the file reads completely.
    QCOMPARE(bool(check_ledger_readable(ledger)), kind != int(LedgerReadiness::Kind::Unreadable));

    // The check agrees with the ledger itself: a row goes in exactly when it said ready
    // (a lock does not stop a replacement on POSIX, so held files are left out here).
    if (kind != int(LedgerReadiness::Kind::HeldElsewhere)) {
        const LedgerResult appended = ledger.append("10.10.10.100", "02:4B:01:00:00:09", "", "PN", "A-0009");
        QCOMPARE(appended.ok, bool(r));
        if (!appended.ok)
            QCOMPARE(read_bytes(path), before);
    }
}

void TestLedgerReadiness::a_held_ledger_is_ready_once_released() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mac_ledger.csv"));
    QVERIFY(write_bytes(path, tool_ledger()));
    MacLedger ledger(path);
    if (!FileLockHolder::available())
        QSKIP("no record lock to hold on this system");
    {
        FileLockHolder holder(path, FileLockHolder::Kind::RecordLock);
        QVERIFY2(holder.holding(), qPrintable(holder.problem()));
        QCOMPARE(int(check_ledger_ready(ledger).kind), int(LedgerReadiness::Kind::HeldElsewhere));
        // Our own look did not take or drop anything: the holder still holds it.
        QVERIFY(!file_held_elsewhere(QFile::encodeName(path).toStdString()).empty());
    }
    QVERIFY(check_ledger_ready(ledger));
    QVERIFY(file_held_elsewhere(QFile::encodeName(path).toStdString()).empty());
}

namespace {
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;
}  // namespace

void TestLedgerReadiness::room_a_row_needs_data() {
    QTest::addColumn<qint64>("ledger");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QList<qint64>>("also");
    QTest::addColumn<qint64>("needed");
    // Every file in whole 4 KB blocks; the lock one block; 1 MB kept free beyond it all.
    QTest::newRow("no ledger yet: the row alone") << qint64(0) << false << QList<qint64>() << 4 * KiB + 4 * KiB + MiB;
    QTest::newRow("a small ledger rewritten with its row: two blocks")
        << qint64(300) << false << QList<qint64>() << 8 * KiB + 4 * KiB + MiB;
    QTest::newRow("a 1.5 MB ledger: its size again")
        << qint64(3 * MiB / 2) << false << QList<qint64>() << 3 * MiB / 2 + 4 * KiB + 4 * KiB + MiB;
    QTest::newRow("an older ledger: its copy, and a new ledger with the row")
        << qint64(3 * MiB / 2 + 1) << true << QList<qint64>() << 3 * MiB / 2 + 4 * KiB + 4 * KiB + 4 * KiB + MiB;
    QTest::newRow("the outbox and the scan cache, each with a row")
        << qint64(300) << false << QList<qint64>{10000, 0} << 8 * KiB + 4 * KiB + 16 * KiB + 4 * KiB + MiB;
}

void TestLedgerReadiness::room_a_row_needs() {
    QFETCH(qint64, ledger);
    QFETCH(bool, legacy);
    QFETCH(QList<qint64>, also);
    QFETCH(qint64, needed);
    LedgerRoomNeed need;
    need.ledger_bytes = ledger;
    need.legacy = legacy;
    need.also_rewritten = also;
    QCOMPARE(ledger_room_needed(need), needed);
}

void TestLedgerReadiness::room_sizes_for_the_operator_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("round_up");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << false << "0 KB";
    QTest::newRow("half a kilobyte") << qint64(512) << false << "0.5 KB";
    QTest::newRow("up to 100 KB in KB") << 100 * KiB - 1 << false << "99.9 KB";
    QTest::newRow("0.9 MB there") << qint64(943719) << false << "0.9 MB";
    QTest::newRow("just under 1 MB there: not shown as 1 MB") << MiB - 1 << false << "0.9 MB";
    QTest::newRow("just under 1 MB needed: shown as 1 MB") << MiB - 1 << true << "1.0 MB";
    QTest::newRow("2.1 MB needed, a byte under") << qint64(2202009) << true << "2.1 MB";
    QTest::newRow("a byte over 2.1 MB needed: the next tenth") << qint64(2202010) << true << "2.2 MB";
    QTest::newRow("the same there: the tenth below") << qint64(2202010) << false << "2.1 MB";
    QTest::newRow("gigabytes") << 5 * 1024 * MiB << false << "5.0 GB";
}

void TestLedgerReadiness::room_sizes_for_the_operator() {
    QFETCH(qint64, bytes);
    QFETCH(bool, round_up);
    QFETCH(QString, text);
    QCOMPARE(room_size_text(bytes, round_up), text);
}

void TestLedgerReadiness::a_disk_with_little_room_data() {
    QTest::addColumn<qint64>("disk");
    QTest::addColumn<int>("rows");     // in the ledger
    QTest::addColumn<qint64>("left");  // bytes left free
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("row_fits");      // whether an append that rewrites would go through
    QTest::addColumn<bool>("new_row_fits");  // whether a new MAC's row, appended in place, would
    const int ready = int(LedgerReadiness::Kind::Ready);
    const int no_room = int(LedgerReadiness::Kind::NoRoom);
    // The rewrite does not fit; a new MAC's row does, in the rest of the ledger's last 4 KB
    // block (its record goes into the change lock's file, over bytes it has): the check
    // refuses all the same, since it cannot tell which kind the unit's row will be.
    QTest::newRow("full: not a byte free") << 4 * MiB << 2 << qint64(0) << no_room << false << true;
    // About 1.5 MB of rows with 1 MB free: the rewrite itself would fail part-way.
    QTest::newRow("less room than one rewrite") << 4 * MiB << 20000 << MiB << no_room << false << true;
    // The rewrite would fit; the margin is not there.
    QTest::newRow("room for the row but not the margin") << 4 * MiB << 2 << 512 * KiB << no_room << true << true;
    QTest::newRow("room enough") << 8 * MiB << 2 << 2 * MiB << ready << true << true;
}

void TestLedgerReadiness::a_disk_with_little_room() {
    QFETCH(qint64, disk);
    QFETCH(int, rows);
    QFETCH(qint64, left);
    QFETCH(int, kind);
    QFETCH(bool, row_fits);
    QFETCH(bool, new_row_fits);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SmallDisk small(dir.path(), disk);
    if (!small.active())
        QSKIP(qPrintable(small.problem()));
    const QString path = dir.filePath(QStringLiteral("mac_ledger.csv"));
    QList<QStringList> records;
    for (int i = 1; i <= rows; ++i) {
        records << QStringList{"05-14 09:03:07",
                               "10.10.10.100",
                               mac_to_str(generate_mac(1, quint64(i))),
                               "",
                               "KV-R20-202605-001",
                               internal_code(QStringLiteral("A"), i),
                               "1.0.3",
                               "OK"};
    }
    QVERIFY(write_bytes(path, csv_write(LEDGER_FIELDNAMES(), records)));
    MacLedger ledger(path);
    QVERIFY(small.fill(left));
    const qint64 available = small.available();
    QVERIFY2(available <= left, qPrintable(QString::number(available)));
    const QByteArray before = read_bytes(path);
    const QMap<QString, QByteArray> before_check = folder_contents(dir.path());

    const LedgerReadiness r = check_ledger_ready(ledger);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(folder_contents(dir.path()), before_check);
    if (!r) {
        // The folder, the room there is and the room needed, with their units: the need
        // is the ledger's size again (and the margin), the room what the disk says.
        QVERIFY2(r.problem.contains(QDir::toNativeSeparators(dir.path())), qPrintable(r.problem));
        const QRegularExpression sizes(QStringLiteral("可用 ([0-9.]+) (KB|MB)，需要 ([0-9.]+) MB"));
        const QRegularExpressionMatch m = sizes.match(r.problem);
        QVERIFY2(m.hasMatch(), qPrintable(r.problem));
        const double there = m.captured(1).toDouble() * (m.captured(2) == QLatin1String("MB") ? MiB : KiB);
        QVERIFY2(there <= available && there > available - 0.1 * MiB, qPrintable(r.problem));
        const double needed = m.captured(3).toDouble() * MiB;
        QVERIFY2(needed >= before.size() + MiB && needed > there, qPrintable(r.problem));
        QVERIFY(r.remedy.contains(QStringLiteral("然后再试")));
    }

    // The margin aside, an append that rewrites the file (its MAC has a row already)
    // agrees: it fails where the room for the rewrite is not there, and leaves the file as
    // it was.
    const LedgerResult replacing = ledger.append("10.10.10.100", records.first().at(2), "", "PN", "A-0001");
    QCOMPARE(replacing.ok, row_fits);
    if (!replacing.ok)
        QCOMPARE(read_bytes(path), before);
    // A new MAC's row needs room for itself alone; when even that is not there, the file
    // is left as it was too.
    const QByteArray before_new = read_bytes(path);
    const LedgerResult appended = ledger.append("10.10.10.100", "02:4B:01:FF:00:09", "", "PN", "A-0009");
    QCOMPARE(appended.ok, new_row_fits);
    if (appended.ok)
        QVERIFY(read_bytes(path).startsWith(before_new));
    else
        QCOMPARE(read_bytes(path), before_new);
}

QTEST_MAIN(TestLedgerReadiness)
#include "test_ledger_readiness.moc"
