// Whether the ledger can take a row, asked before a unit is touched: real files in a
// temporary folder, a folder made read-only (root-proof), and locks held by another
// process. Every check must leave the file and its folder exactly as they were, and
// must agree with what an append does next.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "records/csv.h"
#include "records/file_in_use.h"
#include "records/ledger_readiness.h"
#include "records/mac_ledger.h"
#include "support/file_bytes.h"
#include "support/file_lock_holder.h"
#include "support/read_only_folder.h"

using namespace korvane;

namespace {

QByteArray tool_ledger() {
    return csv_write(LEDGER_FIELDNAMES(), {{"05-14 09:03:07", "10.10.10.100", "02:4B:01:00:00:01", "",
                                            "KV-R20-202605-001", "A-0001", "1.0.3", "OK"},
                                           {"05-14 09:04:07", "10.10.10.100", "02:4B:01:00:00:02", "",
                                            "KV-R20-202605-001", "A-0002", "1.0.3", "OK"}});
}

// What a folder holds, names and bytes: a check must leave no file behind.
QMap<QString, QByteArray> folder_contents(const QString &dir) {
    QMap<QString, QByteArray> out;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        out.insert(info.fileName(), info.isDir() ? QByteArray("<dir>") : read_bytes(info.filePath()));
    return out;
}

}  // namespace

class TestLedgerReadiness : public QObject {
    Q_OBJECT
private slots:
    void each_state_of_the_ledger_data();
    void each_state_of_the_ledger();
    void a_held_ledger_is_ready_once_released();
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

QTEST_MAIN(TestLedgerReadiness)
#include "test_ledger_readiness.moc"
