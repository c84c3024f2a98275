// The look before a unit (is the ledger held by another program?) and the tool's own
// changes take turns under the ledger's change lock: threads of one process and other
// processes of the tool are waited for, never reported as a spreadsheet, and a wait
// that lasts says so. What holds the file beside that lock is still another program's.
// The other tool is tests/helpers/ledger_writer (LEDGER_WRITER_PATH) holding the lock.

#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <vector>

#include "records/ledger_lock.h"
#include "records/ledger_readiness.h"
#include "records/mac_ledger.h"
#include "support/file_bytes.h"
#include "support/file_lock_holder.h"
#include "support/ledger_writer_process.h"
#include "support/ram_temp_dir.h"

using namespace korvane;

namespace {

// What the ledger's wait notice said, from any thread.
struct Notices {
    QMutex lock;
    QStringList lines;
    void add(const QString &line) {
        QMutexLocker hold(&lock);
        lines << line;
    }
    QStringList taken() {
        QMutexLocker hold(&lock);
        return lines;
    }
};

// A ledger that another tool (ledger_writer) is in the middle of a change of: made in a
// folder of the test's own, then held by the other's change lock until it finishes.
struct HeldByAnotherTool {
    QTemporaryDir dir;
    const QString path = created_ledger(dir.filePath(QStringLiteral("mac_ledger.csv")));
    LedgerWriterProcess other{{QStringLiteral("hold"), path}};

    static QString created_ledger(const QString &path) {
        MacLedger created(path);
        return path;
    }
};

}  // namespace

class TestLedgerThreadsTurns : public QObject {
    Q_OBJECT
private slots:
    void looks_and_rows_of_many_threads_take_turns();
    void another_tools_change_is_waited_for_and_said();
    void a_tool_holding_it_past_the_wait_is_busy_not_another_program();
    void another_programs_lock_is_still_refused_data() { FileLockHolder::add_kind_rows(); }
    void another_programs_lock_is_still_refused();
};

// The window's check before a unit and a batch worker's (and slots' threads) look at the
// ledger while others append: each look opens and locks the file for a moment, and two
// at once used to see each other as "another program".
void TestLedgerThreadsTurns::looks_and_rows_of_many_threads_take_turns() {
    QTemporaryDir dir(ram_temp_template(QStringLiteral("ledger-turns")));
    QVERIFY(dir.isValid());
    MacLedger ledger(dir.filePath(QStringLiteral("mac_ledger.csv")));
    constexpr int THREADS = 8;
    constexpr int TURNS = 200;
    constexpr int ROW_EVERY = 10;  // looks far outnumber rows, as before every unit
    QMutex fault_lock;
    QStringList faults;
    std::atomic<bool> go{false};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            while (!go.load())
                QThread::yieldCurrentThread();
            for (int i = 1; i <= TURNS; ++i) {
                const LedgerReadiness ready = check_ledger_ready(ledger);
                if (!ready) {
                    QMutexLocker hold(&fault_lock);
                    faults << ready.problem;
                }
                if (i % ROW_EVERY)
                    continue;
                const QString mac =
                    QStringLiteral("02:4B:%1:00:00:%2").arg(t, 2, 10, QLatin1Char('0')).arg(i, 2, 16, QLatin1Char('0'));
                if (!ledger.append(QStringLiteral("10.10.10.100"), mac.toUpper(), QString(), QStringLiteral("PN"),
                                   QStringLiteral("A-%1").arg(i), QString(), QStringLiteral("OK"))) {
                    QMutexLocker hold(&fault_lock);
                    faults << QStringLiteral("append failed");
                }
            }
        }));
        threads.back()->start();
    }
    go.store(true);
    for (auto &t : threads)
        QVERIFY(t->wait(180000));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    QCOMPARE(ledger.get_records(1).total, THREADS * TURNS / ROW_EVERY);
}

void TestLedgerThreadsTurns::another_tools_change_is_waited_for_and_said() {
    HeldByAnotherTool held;
    QVERIFY(held.dir.isValid());
    QVERIFY(held.other.wait_for(QStringLiteral("holding")));

    MacLedger ledger(held.path);
    Notices notices;
    ledger.set_wait_notice([&notices](const QString &line) { notices.add(line); });
    std::atomic<int> kind{-1};
    std::unique_ptr<QThread> check(QThread::create([&] { kind.store(int(check_ledger_ready(ledger).kind)); }));
    check->start();

    // The check waits its turn, and says whom it waits for while it does.
    QTRY_VERIFY_WITH_TIMEOUT(!notices.taken().isEmpty(), 30000);
    const QString line = notices.taken().first();
    QVERIFY2(line.startsWith(QStringLiteral("等待台账 %1：").arg(QDir::toNativeSeparators(held.path))),
             qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("ledger_writer (process %1 ").arg(held.other.pid())), qPrintable(line));
    QVERIFY2(line.endsWith(QStringLiteral("最多等待 60 秒")), qPrintable(line));
    QCOMPARE(kind.load(), -1);

    QVERIFY(held.other.finish());
    QVERIFY(check->wait(60000));
    QCOMPARE(kind.load(), int(LedgerReadiness::Kind::Ready));
    // The end of the wait is told too (the window clears its status line).
    QCOMPARE(notices.taken(), (QStringList{line, QString()}));
}

void TestLedgerThreadsTurns::a_tool_holding_it_past_the_wait_is_busy_not_another_program() {
    HeldByAnotherTool held;
    QVERIFY(held.dir.isValid());
    QVERIFY(held.other.wait_for(QStringLiteral("holding")));

    MacLedger ledger(held.path);
    ledger.set_lock_wait(std::chrono::milliseconds(300));
    const LedgerReadiness r = check_ledger_ready(ledger);
    QCOMPARE(int(r.kind), int(LedgerReadiness::Kind::Busy));
    QVERIFY2(r.problem.contains(QDir::toNativeSeparators(held.path)), qPrintable(r.problem));
    QVERIFY2(r.problem.contains(QStringLiteral("ledger_writer (process %1 ").arg(held.other.pid())),
             qPrintable(r.problem));
    // Not the words for a spreadsheet: there is none to close.
    QVERIFY2(!r.problem.contains(QStringLiteral("其他程序占用")), qPrintable(r.problem));
    QVERIFY2(!r.remedy.contains(QStringLiteral("表格软件")), qPrintable(r.remedy));
    QVERIFY(held.other.finish());
    QVERIFY(check_ledger_ready(ledger));
}

// A spreadsheet's lock is on the file itself, beside the tool's lock: refused at once in
// today's words, while other threads of the tool look too.
void TestLedgerThreadsTurns::another_programs_lock_is_still_refused() {
    QFETCH(int, kind);
    if (!FileLockHolder::available())
        QSKIP("no file locks to hold on this system");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("mac_ledger.csv"));
    MacLedger ledger(path);
    FileLockHolder spreadsheet(path, FileLockHolder::Kind(kind));
    QVERIFY2(spreadsheet.holding(), qPrintable(spreadsheet.problem()));

    std::atomic<int> refused{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&] {
            for (int i = 0; i < 10; ++i) {
                const LedgerReadiness r = check_ledger_ready(ledger);
                if (r.kind == LedgerReadiness::Kind::HeldElsewhere &&
                    r.problem.startsWith(
                        QStringLiteral("台账文件被其他程序占用：%1（").arg(QDir::toNativeSeparators(path))) &&
                    r.remedy == QStringLiteral("请关闭打开该文件的程序（如表格软件），然后再试。"))
                    refused.fetch_add(1);
            }
        }));
        threads.back()->start();
    }
    for (auto &t : threads)
        QVERIFY(t->wait(60000));
    QCOMPARE(refused.load(), 4 * 10);
}

QTEST_GUILESS_MAIN(TestLedgerThreadsTurns)
#include "test_ledger_threads_turns.moc"
