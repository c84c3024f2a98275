// Several processes on one ledger, as two windows of the tool (or two stations sharing a
// folder) are: real processes (LEDGER_WRITER_PATH, tests/helpers/ledger_writer.cpp)
// append at once, hold the locks, are killed while holding them; the window says at
// start-up that it shares the ledger; temporary files left by a killed rewrite are
// removed only when no other tool is running.

#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include "records/change_lock.h"
#include "records/csv.h"
#include "records/ledger_lock.h"
#include "records/mac_ledger.h"
#include "support/file_bytes.h"
#include "support/ledger_writer_process.h"
#include "support/log_reader.h"
#include "support/production_tool_probe.h"
#include "support/ram_temp_dir.h"
#include "window/production_tool.h"

using namespace korvane;

namespace {

// The MAC of every row under the header, sorted: what a run's acknowledged rows are
// compared with.
QStringList sorted_macs(const CsvTable &table) {
    QStringList macs;
    for (const QStringList &row : table.rows.mid(1))
        macs << row.value(2);
    macs.sort();
    return macs;
}

// Whether another object can take the ledger's change lock at once.
bool change_lock_is_free(const QString &ledger_path) {
    ChangeLock change(ChangeLock::path_for(ledger_path));
    return change.acquire(std::chrono::milliseconds(0));
}

}  // namespace

class TestLedgerLock : public QObject {
    Q_OBJECT
private slots:
    void processes_appending_at_once_keep_every_row_data();
    void processes_appending_at_once_keep_every_row();
    void processes_and_a_window_appending_at_once_keep_every_row();
    void lock_of_a_killed_process_does_not_block();
    void lock_file_naming_nobody_does_not_block_data();
    void lock_file_naming_nobody_does_not_block();
    void own_lock_is_known_whatever_the_case_of_the_host_name();
    void change_held_by_a_live_process_fails_naming_it();
    void second_window_on_the_ledger_says_so();
    void closed_window_leaves_no_instance_lock();
    void leftover_temporaries_removed_only_when_alone();
};

void TestLedgerLock::processes_appending_at_once_keep_every_row_data() {
    QTest::addColumn<bool>("in_memory");
    QTest::addColumn<int>("processes");
    QTest::addColumn<int>("rows_each");
    // In memory the rewrites are quick and the processes contend hardest for the lock;
    // on the disk every rewrite also waits for its flush.
    QTest::newRow("two processes, in memory") << true << 2 << 500;
    QTest::newRow("four processes, in memory") << true << 4 << 200;
    QTest::newRow("three processes, on disk") << false << 3 << 60;
}

void TestLedgerLock::processes_appending_at_once_keep_every_row() {
    QFETCH(bool, in_memory);
    QFETCH(int, processes);
    QFETCH(int, rows_each);
    QTemporaryDir dir(in_memory ? ram_temp_template(QStringLiteral("ledger-lock"))
                                : QDir::tempPath() + "/ledger-lock-XXXXXX");
    QVERIFY(dir.isValid());
    // No ledger yet: the processes also race to create it.
    const QString path = dir.filePath("mac_ledger.csv");

    std::vector<std::unique_ptr<LedgerWriterProcess>> writers;
    for (int p = 0; p < processes; ++p) {
        const QString tag = QStringLiteral("P%1").arg(p);
        writers.push_back(
            std::make_unique<LedgerWriterProcess>(QStringList{"append", path, QString::number(rows_each), tag}));
    }
    for (auto &w : writers)
        QVERIFY(w->wait_for("ready"));
    for (auto &w : writers)
        w->say("go");
    for (auto &w : writers)
        QVERIFY(w->finish());

    QStringList acknowledged;
    QStringList failures;
    for (auto &w : writers) {
        for (const QString &line : w->lines()) {
            if (line.startsWith("ack "))
                acknowledged << line.mid(4);
            else if (line.startsWith("fail "))
                failures << line;
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 3).join('\n')));
    QCOMPARE(acknowledged.size(), processes * rows_each);

    // Every acknowledged row is in the file exactly once, and nothing else is.
    const QByteArray bytes = read_bytes(path);
    const CsvTable table = csv_read(bytes);
    QVERIFY2(table.complete, qPrintable(table.problem));
    QCOMPARE(table.rows.value(0), LEDGER_FIELDNAMES());
    acknowledged.sort();
    QCOMPARE(sorted_macs(table), acknowledged);
    // Each process's rows in the order it wrote them.
    for (int p = 0; p < processes; ++p) {
        const QString tag = QStringLiteral("02:4B:P%1:").arg(p);
        QStringList own;
        for (const QStringList &row : table.rows.mid(1)) {
            if (row.value(2).startsWith(tag))
                own << row.value(2);
        }
        QStringList sorted = own;
        sorted.sort();
        QCOMPARE(own, sorted);
    }
    // No temporary file, no append record and no instance lock of an ended process; the
    // change lock's lasting file, free.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"mac_ledger.csv", "mac_ledger.csv.lock"}));
    QVERIFY(change_lock_is_free(path));
}

// Two other programs append rows of new MACs (in place, at the file's end) while a window
// appends its own, writes some of them again (which rewrites the file) and reads the
// ledger between its rows (reading the others' new rows as the file's new end).
void TestLedgerLock::processes_and_a_window_appending_at_once_keep_every_row() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE));
    ProductionTool window(dir.path());
    ProductionToolProbe probe(window);
    MacLedger &ledger = probe.ledger();

    const int rows_each = 60;
    std::vector<std::unique_ptr<LedgerWriterProcess>> writers;
    for (int p = 0; p < 2; ++p)
        writers.push_back(std::make_unique<LedgerWriterProcess>(
            QStringList{"append", path, QString::number(rows_each), QStringLiteral("P%1").arg(p)}));
    for (auto &w : writers)
        QVERIFY(w->wait_for("ready"));
    for (auto &w : writers)
        w->say("go");

    QStringList window_macs;
    for (int i = 1; i <= rows_each; ++i) {
        const QString mac = QStringLiteral("02:4B:WW:%1").arg(i, 6, 10, QLatin1Char('0'));
        LedgerResult r = ledger.append("10.10.10.100", mac, "", "KV-R20-202605-001",
                                       QStringLiteral("W-%1").arg(i, 4, 10, QLatin1Char('0')), "1.0.3", "OK");
        QVERIFY2(r.ok, qPrintable(r.error));
        window_macs << mac;
        if (i % 10 == 0) {
            // A number written again: its earlier row goes, the new one ends the file.
            r = ledger.append("10.10.10.100", window_macs.at(i - 5), "", "KV-R20-202605-001", "W-0000", "1.0.3",
                              "WRITE_FAIL");
            QVERIFY2(r.ok, qPrintable(r.error));
        }
        // What the window reads between its rows is whole rows only.
        for (const LedgerRecord &record : ledger.get_records(1 << 30).records)
            QVERIFY2(record.value("固件版本") == "1.0.3", qPrintable(record.value("MAC")));
    }
    QStringList acknowledged = window_macs;
    for (auto &w : writers) {
        QVERIFY(w->finish());
        for (const QString &line : w->lines()) {
            QVERIFY2(!line.startsWith("fail "), qPrintable(line));
            if (line.startsWith("ack "))
                acknowledged << line.mid(4);
        }
    }
    QCOMPARE(acknowledged.size(), 3 * rows_each);

    const QByteArray bytes = read_bytes(path);
    const CsvTable table = csv_read(bytes);
    QVERIFY2(table.complete, qPrintable(table.problem));
    QCOMPARE(bytes, csv_write(LEDGER_FIELDNAMES(), table.rows.mid(1)));
    acknowledged.sort();
    QCOMPARE(sorted_macs(table), acknowledged);
    // And the window's own view agrees with the file.
    QCOMPARE(ledger.get_records(1 << 30).total, 3 * rows_each);
}

void TestLedgerLock::lock_of_a_killed_process_does_not_block() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    {
        LedgerWriterProcess holder({"hold", path});
        QVERIFY(holder.wait_for("holding"));
        QVERIFY(holder.kill_hard());
    }
    // The instance lock file is still there, naming a process that is gone; the change
    // lock's lasting file is there, and the system let go of its lock with the process.
    QVERIFY(QFile::exists(ChangeLock::path_for(path)));
    QVERIFY(QFile::exists(LedgerLock::instance_lock_path(path)));
    const QByteArray before = read_bytes(path);

    MacLedger ledger(path);
    QVERIFY(!ledger.other_instance());
    // Not even a moment's wait: the dead holder's lock is free at the first look.
    ledger.set_lock_wait(std::chrono::milliseconds(0));
    const LedgerResult appended = ledger.append("10.10.10.100", "02:4B:01:00:00:01");
    QVERIFY2(appended.ok, qPrintable(appended.error));
    QCOMPARE(read_bytes(path).left(before.size()), before);
    QCOMPARE(ledger.get_records().total, 1);
    QVERIFY(change_lock_is_free(path));
}

// What a process killed between creating its lock file and writing into it leaves, or a
// power cut before the contents reached the disk. (For the change lock, what its file
// holds never matters: the lock is the system's, the text only names the holder.)
void TestLedgerLock::lock_file_naming_nobody_does_not_block_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("old");
    QTest::newRow("empty, just now") << QByteArray() << false;
    QTest::newRow("empty, an hour ago") << QByteArray() << true;
    QTest::newRow("zeros, just now") << QByteArray(64, '\0') << false;
    QTest::newRow("not a lock, an hour ago") << QByteArray("garbage\n") << true;
}

void TestLedgerLock::lock_file_naming_nobody_does_not_block() {
    QFETCH(QByteArray, contents);
    QFETCH(bool, old);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    { MacLedger created(path); }
    const QByteArray before = read_bytes(path);
    for (const QString &lock : {ChangeLock::path_for(path), LedgerLock::instance_lock_path(path)}) {
        QVERIFY(write_bytes(lock, contents));
        if (old) {
            QFile f(lock);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
    }

    MacLedger ledger(path);
    QVERIFY(!ledger.other_instance());
    ledger.set_lock_wait(std::chrono::milliseconds(5000));
    const LedgerResult appended = ledger.append("10.10.10.100", "02:4B:01:00:00:01");
    QVERIFY2(appended.ok, qPrintable(appended.error));
    QCOMPARE(read_bytes(path).left(before.size()), before);
    QCOMPARE(ledger.get_records().total, 1);
    QVERIFY(change_lock_is_free(path));
    if (old) {
        // An old one is taken over at the first look, the instance lock included.
        const std::optional<LockHolder> instance = LedgerLock(LedgerLock::instance_lock_path(path)).holder();
        QVERIFY(instance);
        QVERIFY(instance->is_this_process());
    }
}

// Windows writes the host into a lock file as COMPUTERNAME has it (upper case), while
// QSysInfo gives the resolver's name (often lower case): the tool's own lock must still be
// its own, or it warns of a second window that is itself.
void TestLedgerLock::own_lock_is_known_whatever_the_case_of_the_host_name() {
    for (const QString &host : {QSysInfo::machineHostName().toUpper(), QSysInfo::machineHostName().toLower()}) {
        LockHolder self;
        self.pid = QCoreApplication::applicationPid();
        self.host = host;
        QVERIFY2(self.is_this_process(), qPrintable(host));
        self.pid += 1;
        QVERIFY(!self.is_this_process());
    }
}

void TestLedgerLock::change_held_by_a_live_process_fails_naming_it() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    LedgerWriterProcess holder({"hold", path});
    QVERIFY(holder.wait_for("holding"));
    const QByteArray before = read_bytes(path);

    MacLedger ledger(path);
    const std::optional<LockHolder> other = ledger.other_instance();
    QVERIFY(other);
    QCOMPARE(other->pid, holder.pid());
    QCOMPARE(other->host.toLower(), QSysInfo::machineHostName().toLower());
    QCOMPARE(other->program, QStringLiteral("ledger_writer"));

    ledger.set_lock_wait(std::chrono::milliseconds(300));
    const QList<LedgerResult> refused{ledger.append("10.10.10.100", "02:4B:01:00:00:01"), ledger.clear_all(),
                                      ledger.delete_records({0})};
    for (const LedgerResult &result : refused) {
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(QDir::toNativeSeparators(path)), qPrintable(result.error));
        // Who holds it and since when, for the operator to go and look.
        QVERIFY2(result.error.contains(QStringLiteral("ledger_writer (process %1 on %2) since ")
                                           .arg(holder.pid())
                                           .arg(QSysInfo::machineHostName()),
                                       Qt::CaseInsensitive),
                 qPrintable(result.error));
        QVERIFY2(result.error.contains(QDate::currentDate().toString("yyyy-MM-dd")), qPrintable(result.error));
    }
    QCOMPARE(read_bytes(path), before);
    // Reading never waits for a change: the file is only ever replaced whole.
    QCOMPARE(ledger.get_records().total, 0);

    // Once the holder ends, the same ledger object changes the file again.
    QVERIFY(holder.finish());
    ledger.set_lock_wait(LedgerLock::DEFAULT_WAIT);
    QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:01").ok);
    QCOMPARE(ledger.get_records().total, 1);
}

// The program ends without destroying its window: closing the window is the tool's last
// word on the folder. A lock left behind would name this process to every station
// sharing the folder, which cannot tell that it has ended.
void TestLedgerLock::closed_window_leaves_no_instance_lock() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE));
    const QString lock_path = LedgerLock::instance_lock_path(path);
    ProductionTool window(dir.path());
    ProductionToolProbe probe(window);
    window.show();
    QVERIFY(QFile::exists(lock_path));
    QVERIFY(window.close());
    QVERIFY(!QFile::exists(lock_path));
    // A row still being written as the window closes (a worker's last unit) is written,
    // and does not take the lock back.
    QVERIFY(probe.ledger().append("10.10.10.100", "02:4B:01:00:00:01").ok);
    QCOMPARE(probe.ledger().get_records().total, 1);
    QVERIFY(!QFile::exists(lock_path));
    // A tool started now is alone on the ledger.
    LedgerWriterProcess next({"run", path});
    QVERIFY(next.wait_for("running"));
    const std::optional<LockHolder> holder = LedgerLock(lock_path).holder();
    QVERIFY(holder);
    QCOMPARE(holder->pid, next.pid());
}

void TestLedgerLock::second_window_on_the_ledger_says_so() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE));
    {
        // Alone on its ledger (another ledger object of its own process is no other tool).
        MacLedger reader(path);
        ProductionTool window(dir.path());
        ProductionToolProbe probe(window);
        QVERIFY(!probe.ledger().other_instance());
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("就绪"));
        for (const LogLine &line : read_log(probe.log_text()))
            QVERIFY2(line.color != log_color::warn, qPrintable(line.text));
    }
    LedgerWriterProcess first({"run", path});
    QVERIFY(first.wait_for("running"));
    ProductionTool window(dir.path());
    ProductionToolProbe probe(window);
    const std::optional<LockHolder> other = probe.ledger().other_instance();
    QVERIFY(other);
    QCOMPARE(other->pid, first.pid());
    const QString notice = shared_ledger_notice(path, *other);
    QVERIFY(notice.contains(QDir::toNativeSeparators(path)));
    QVERIFY(notice.contains(QStringLiteral("process %1").arg(first.pid())));
    const QVector<LogLine> log = read_log(probe.log_text());
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.last().text, as_shown(notice));
    QCOMPARE(log.last().color, log_color::warn);
    QCOMPARE(window.statusBar()->currentMessage(), notice);
    // Both can still change the ledger.
    QVERIFY(probe.ledger().append("10.10.10.100", "02:4B:01:00:00:01").ok);
}

void TestLedgerLock::leftover_temporaries_removed_only_when_alone() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    const QByteArray ledger_bytes = csv_write(LEDGER_FIELDNAMES(), {});
    QVERIFY(write_bytes(path, ledger_bytes));
    // What a rewrite killed between writing and renaming leaves: the ledger's name, a
    // dot and six letters. Nothing else may go.
    const QStringList leftovers{"mac_ledger.csv.AbCdEf", "mac_ledger.csv.qwErTY"};
    const QStringList others{"mac_ledger.csv.bak",
                             "mac_ledger.csv.AbCdE1",
                             "mac_ledger.csv.AbCdEfG",
                             "other.csv.AbCdEf",
                             "mac_ledger.legacy-20260101_000000.csv",
                             "mac_ledger.csv.lock.AbCdEf"};
    QStringList expected_after = others + QStringList{"mac_ledger.csv"};
    {
        // Another tool is running: its rewrite may be writing one of these right now.
        LedgerWriterProcess running({"run", path});
        QVERIFY(running.wait_for("running"));
        for (const QString &name : leftovers + others)
            QVERIFY(write_bytes(dir.filePath(name), ledger_bytes));
        QVERIFY(QDir(dir.path()).mkdir("mac_ledger.csv.XyZxYz"));  // a folder of that name stays
        MacLedger ledger(path);
        QVERIFY(ledger.other_instance());
        for (const QString &name : leftovers)
            QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
        QVERIFY(running.finish());
    }
    MacLedger ledger(path);
    QVERIFY(!ledger.other_instance());
    expected_after << "mac_ledger.csv.instance.lock"
                   << "mac_ledger.csv.lock";
    expected_after.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected_after);
    QVERIFY(QFileInfo(dir.filePath("mac_ledger.csv.XyZxYz")).isDir());
    QCOMPARE(read_bytes(path), ledger_bytes);
}

QTEST_MAIN(TestLedgerLock)
#include "test_ledger_lock.moc"
