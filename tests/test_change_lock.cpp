// The ledger's change lock (records/change_lock.*): a lasting file beside the ledger with
// a byte-range lock on it, which the system keeps. It excludes other processes (a real
// one, tests/helpers/ledger_writer at LEDGER_WRITER_PATH, holding it) and other objects
// and threads of this process; a holder killed while it holds it frees it at once; whoever
// waits reads who holds it from the file; and a lock file that cannot be made is refused
// with the reason.

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

#include "records/change_lock.h"
#include "records/mac_ledger.h"
#include "support/file_bytes.h"
#include "support/ledger_writer_process.h"
#include "support/read_only_folder.h"
#include "support/small_disk.h"
#include "support/waits.h"

using namespace korvane;

namespace {

QString holder_named(qint64 pid) {
    return QStringLiteral("ledger_writer (process %1 on %2) since ").arg(pid).arg(QSysInfo::machineHostName());
}

}  // namespace

class TestChangeLock : public QObject {
    Q_OBJECT
private slots:
    void init();
    void a_killed_holder_frees_it_at_once();
    void another_process_is_excluded_and_named();
    void objects_and_threads_of_one_process_exclude_each_other();
    void the_file_lasts_and_an_older_tools_file_is_taken_as_it_is();
    void lock_file_that_cannot_be_made_data();
    void lock_file_that_cannot_be_made();
    void full_disk_data();
    void full_disk();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString ledger_;
};

void TestChangeLock::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    ledger_ = dir_->filePath(QStringLiteral("mac_ledger.csv"));
}

// A tool waiting for another's change, which is killed in the middle of it: the wait ends
// as the holder does, long before the wait's bound, and nothing is left to clean up.
void TestChangeLock::a_killed_holder_frees_it_at_once() {
    // A tool in the middle of a change.
    LedgerWriterProcess holder({QStringLiteral("hold"), ledger_});
    QVERIFY(holder.wait_for(QStringLiteral("holding")));

    std::atomic<bool> done{false};
    std::atomic<bool> taken{false};
    QMutex told_mutex;
    QStringList told;
    ChangeLock change(ChangeLock::path_for(ledger_));
    std::thread waiter([&] {
        taken = change.acquire(LedgerLock::DEFAULT_WAIT, [&](const QString &who) {
            QMutexLocker lock(&told_mutex);
            told << who;
        });
        done = true;
    });
    // Told who it waits for, as the holder's file names it, while the holder lives.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMutexLocker lock(&told_mutex);
            return !told.isEmpty();
        }(),
        30000);
    QVERIFY(!done);
    {
        QMutexLocker lock(&told_mutex);
        QVERIFY2(told.first().startsWith(holder_named(holder.pid()), Qt::CaseInsensitive), qPrintable(told.first()));
        QVERIFY2(told.first().contains(QDate::currentDate().toString("yyyy-MM-dd")), qPrintable(told.first()));
    }

    QVERIFY(holder.kill_hard());
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
    waiter.join();
    QVERIFY2(taken, qPrintable(change.error()));
    QVERIFY(change.held());
    {
        // The end of the wait is told too.
        QMutexLocker lock(&told_mutex);
        QCOMPARE(told.last(), QString());
    }
    change.release();
    // The ledger goes on at once: no wait at all for the dead holder's change lock.
    MacLedger ledger(ledger_);
    ledger.set_lock_wait(std::chrono::milliseconds(0));
    const LedgerResult appended = ledger.append("10.10.10.100", "02:4B:01:00:00:01");
    QVERIFY2(appended.ok, qPrintable(appended.error));
}

void TestChangeLock::another_process_is_excluded_and_named() {
    // A tool in the middle of a change.
    LedgerWriterProcess holder({QStringLiteral("hold"), ledger_});
    QVERIFY(holder.wait_for(QStringLiteral("holding")));
    ChangeLock change(ChangeLock::path_for(ledger_));
    QVERIFY(!change.acquire(std::chrono::milliseconds(0)));
    QVERIFY(change.timed_out());
    QVERIFY(!change.held());
    QVERIFY2(change.error().contains(QDir::toNativeSeparators(change.path())), qPrintable(change.error()));
    QVERIFY2(change.error().contains(holder_named(holder.pid()), Qt::CaseInsensitive), qPrintable(change.error()));
    const std::optional<LockHolder> who = change.holder();
    QVERIFY(who);
    QCOMPARE(who->pid, holder.pid());
    QCOMPARE(who->program, QStringLiteral("ledger_writer"));
    QVERIFY(!who->is_this_process());
    QVERIFY(qAbs(who->since.secsTo(QDateTime::currentDateTime())) < 3600);

    QVERIFY(holder.finish(waits::EVENT_MS));
    QVERIFY2(change.acquire(std::chrono::milliseconds(0)), qPrintable(change.error()));
    QVERIFY(!change.holder());  // this object holds it now
}

// Two objects of one process are two holders: a second window's ledger object, the look
// before a unit on a worker thread.
void TestChangeLock::objects_and_threads_of_one_process_exclude_each_other() {
    const QString path = ChangeLock::path_for(ledger_);
    {
        ChangeLock first(path);
        ChangeLock second(path);
        QVERIFY(first.acquire(std::chrono::milliseconds(0)));
        QVERIFY(!second.acquire(std::chrono::milliseconds(0)));
        QVERIFY(second.timed_out());
        const std::optional<LockHolder> who = second.holder();
        QVERIFY(who);
        QVERIFY(who->is_this_process());
        // Reading the file (as a waiter does) leaves the holder's lock in place.
        QVERIFY(!read_bytes(path).isEmpty());
        QVERIFY(!second.acquire(std::chrono::milliseconds(0)));
        first.release();
        QVERIFY(second.acquire(std::chrono::milliseconds(0)));
    }

    // Threads counting in a file under the lock: a count lost is two holders at once.
    const QString counter = dir_->filePath(QStringLiteral("counter"));
    QVERIFY(write_bytes(counter, "0"));
    const int threads = 4;
    const int rounds = 150;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                ChangeLock change(path);
                if (!change.acquire()) {
                    ++failures;
                    continue;
                }
                QFile file(counter);
                if (!file.open(QIODevice::ReadWrite)) {
                    ++failures;
                    continue;
                }
                const int value = file.readAll().toInt();
                file.seek(0);
                file.write(QByteArray::number(value + 1));
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(read_bytes(counter).toInt(), threads * rounds);
}

// The file is made once and never removed; one that an older tool left (its lock file of
// the same name, naming a process) is simply used.
void TestChangeLock::the_file_lasts_and_an_older_tools_file_is_taken_as_it_is() {
    const QString path = ChangeLock::path_for(ledger_);
    QVERIFY(write_bytes(path, "4711\nproduction_tool\nstation-9\n"));
    {
        ChangeLock change(path);
        QVERIFY2(change.acquire(std::chrono::milliseconds(0)), qPrintable(change.error()));
        ChangeLock other(path);
        QVERIFY(!other.acquire(std::chrono::milliseconds(0)));
        const std::optional<LockHolder> who = other.holder();
        QVERIFY(who);
        QVERIFY(who->is_this_process());
    }
    QVERIFY(QFile::exists(path));
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"mac_ledger.csv.lock"});
    ChangeLock again(path);
    QVERIFY(again.acquire(std::chrono::milliseconds(0)));
}

void TestChangeLock::lock_file_that_cannot_be_made_data() {
    QTest::addColumn<QString>("relative_path");
    QTest::addColumn<QString>("expected");  // {folder}, {lock}: the paths as shown
    QTest::newRow("folder does not exist") << "missing/mac_ledger.csv"
                                           << "the folder {folder} does not exist";
    QTest::newRow("a file where the folder should be") << "plain_file/mac_ledger.csv"
                                                       << "{folder} is not a folder";
    QTest::newRow("folder that takes no new file") << "locked/mac_ledger.csv"
                                                   << "";
}

void TestChangeLock::lock_file_that_cannot_be_made() {
    QFETCH(QString, relative_path);
    QFETCH(QString, expected);
    QVERIFY(write_bytes(dir_->filePath("plain_file"), "x"));
    QVERIFY(QDir(dir_->path()).mkdir("locked"));
    std::unique_ptr<ReadOnlyFolder> locked;
    const QString folder = QFileInfo(dir_->filePath(relative_path)).absolutePath();
    const QString lock_path = ChangeLock::path_for(dir_->filePath(relative_path));
    if (expected.isEmpty()) {
        locked = std::make_unique<ReadOnlyFolder>(folder);
        if (!locked->active())
            QSKIP(qPrintable(QStringLiteral("no read-only folder here: ") + locked->problem()));
        // As root the folder is mounted read-only; otherwise it lacks the write permission.
        expected = QStorageInfo(folder).isReadOnly()
                       ? QStringLiteral("the lock file {lock} cannot be created on a read-only file system")
                       : QStringLiteral("no permission to create the lock file {lock}");
    }
    expected.replace("{folder}", QDir::toNativeSeparators(folder));
    expected.replace("{lock}", QDir::toNativeSeparators(lock_path));

    ChangeLock change(lock_path);
    QVERIFY(!change.acquire(std::chrono::milliseconds(2000)));
    QCOMPARE(change.error(), expected);
    QVERIFY(!change.timed_out());
    QVERIFY(!QFileInfo::exists(lock_path));
    // The ledger's change says so, naming the ledger.
    MacLedger ledger(dir_->filePath(relative_path));
    const LedgerResult appended = ledger.append("10.10.10.100", "02:4B:01:00:00:01");
    QVERIFY(!appended.ok);
    QVERIFY2(appended.error.contains(expected), qPrintable(appended.error));
}

void TestChangeLock::full_disk_data() {
    QTest::addColumn<bool>("made_before");
    QTest::newRow("no lock file yet") << false;
    QTest::newRow("the lock file made before the disk filled") << true;
}

// A disk without a byte left: a lock file that is not there cannot be made, and says so;
// one that is there costs no room to lock (what refuses the change then is its row).
void TestChangeLock::full_disk() {
    QFETCH(bool, made_before);
    SmallDisk disk(dir_->path(), 1024 * 1024);
    if (!disk.active())
        QSKIP(qPrintable(disk.problem()));
    const QString path = ChangeLock::path_for(ledger_);
    if (made_before) {
        ChangeLock change(path);
        QVERIFY2(change.acquire(std::chrono::milliseconds(0)), qPrintable(change.error()));
    }
    QVERIFY(disk.fill(0));
    ChangeLock change(path);
    if (made_before) {
        QVERIFY2(change.acquire(std::chrono::milliseconds(0)), qPrintable(change.error()));
        return;
    }
    QVERIFY(!change.acquire(std::chrono::milliseconds(0)));
    QCOMPARE(change.error(), QStringLiteral("the lock file %1 cannot be created: no space is left on the disk")
                                 .arg(QDir::toNativeSeparators(path)));
}

QTEST_MAIN(TestChangeLock)
#include "test_change_lock.moc"
