// uses-discovery-ports: each korvane-cli binds UDP 8082; the simulated line hears 127.0.0.255:5000.
//
// The tool's own programs on one folder take turns on its ledger: the window (and two
// more, as stations sharing the folder have) and eight command-line provisions at once
// all go through (no one is told to close a spreadsheet
// that does not exist), a program that waits for another says so, and a lock that is not
// the tool's (a spreadsheet's) is still refused in its words with nothing sent to a unit.
// The other tools besides the command lines are tests/helpers/ledger_writer
// (LEDGER_WRITER_PATH): one holding the change lock, others looking all the time.

#include <QMutex>
#include <QStatusBar>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

#include "protocol/frame.h"
#include "records/identity.h"
#include "records/ledger_readiness.h"
#include "support/cli_run.h"
#include "support/e2e_support.h"
#include "support/file_bytes.h"
#include "support/file_lock_holder.h"
#include "support/ledger_writer_process.h"
#include "support/log_reader.h"
#include "support/production_tool_probe.h"
#include "support/unit_mac.h"
#include "support/window_rows.h"
#include "support/wine.h"

using namespace clitest;
using namespace korvane;
using namespace unitsim;

namespace {

QString unit_ip(int k) { return QStringLiteral("127.0.0.%1").arg(99 + k); }  // unit k, 1-based

const QString SPREADSHEET_WORDS = QStringLiteral("请关闭打开该文件的程序（如表格软件），然后再试。");

// A line of `units` simulated units that reboot in a tenth of a second.
LineOptions quick_line(int units) {
    LineOptions o;
    o.units = units;
    o.reboot_ms = 100;
    return o;
}

// A provision of unit k of the line, its MAC and code from k, left running.
struct Provision {
    CliEnvironment env;
    QProcess process;
    QByteArray err;

    Provision(int k, const QString &dir) {
        start_cli(process,
                  {"provision", unit_ip(k), "--mac-model", "01", "--mac-seq", QString::number(k), "--seq",
                   QString::number(k), "--no-reboot", "--dir", dir},
                  env);
        process.closeWriteChannel();
    }
    bool running() const { return process.state() != QProcess::NotRunning; }
    void read() { err += process.readAllStandardError(); }
    QString err_text() const { return QString::fromUtf8(err); }
};

}  // namespace

class TestCliLedgerTurns : public QObject {
    Q_OBJECT
private slots:
    void init() { SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP); }

    void window_and_eight_provisions_on_one_folder();
    void a_provision_waits_for_another_tool_and_says_so();
    void the_window_says_it_waits_for_another_tool();
    void a_spreadsheets_lock_is_refused_and_nothing_sent_data() { FileLockHolder::add_kind_rows(); }
    void a_spreadsheets_lock_is_refused_and_nothing_sent();
};

void TestCliLedgerTurns::window_and_eight_provisions_on_one_folder() {
    constexpr int UNITS = 8;
    e2e::SimLine sim(quick_line(UNITS));
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    e2e::Station station;
    ProductionToolProbe probe(*station.window);

    // Two more windows on the folder (stations sharing it), looking all the time.
    std::vector<std::unique_ptr<LedgerWriterProcess>> others;
    for (int w = 0; w < 2; ++w) {
        others.push_back(
            std::make_unique<LedgerWriterProcess>(QStringList{QStringLiteral("look"), station.ledger_path()}));
        QVERIFY(others.back()->wait_for(QStringLiteral("looking")));
    }
    std::vector<std::unique_ptr<Provision>> runs;
    for (int k = 1; k <= UNITS; ++k)
        runs.push_back(std::make_unique<Provision>(k, station.dir.path()));

    // Meanwhile the window looks at the ledger as before every unit (a batch's start, its
    // worker before each unit, single writes: far more looks than rows), and records rows
    // of its own, as fast as it can.
    QStringList window_macs;
    QStringList window_refusals;
    const auto any_running = [&] {
        return std::any_of(runs.begin(), runs.end(), [](const auto &r) { return r->running(); });
    };
    while (any_running()) {
        for (int look = 0; look < 20; ++look) {
            const LedgerReadiness ready = check_ledger_ready(probe.ledger());
            if (!ready)
                window_refusals << ready.problem;
        }
        const QString mac = windowrows::append(probe.ledger(), window_macs.size());
        QVERIFY(!mac.isEmpty());
        window_macs << mac;
        for (auto &r : runs) {
            r->process.waitForReadyRead(5);
            r->read();
        }
    }
    QVERIFY2(window_refusals.isEmpty(), qPrintable(window_refusals.join(QLatin1Char('\n'))));
    for (auto &w : others) {
        QVERIFY(w->finish());
        // It looked, and never found the ledger held by another program.
        const QStringList said = w->lines();
        QVERIFY2(said.size() == 2 && said.last().startsWith(QLatin1String("looked ")),
                 qPrintable(said.join(QLatin1Char('\n'))));
    }
    for (int k = 1; k <= UNITS; ++k) {
        Provision &r = *runs.at(size_t(k - 1));
        const CliRun run = finish_cli(r.process);
        r.err += run.err;
        QVERIFY2(run.status == 0,
                 qPrintable(QStringLiteral("unit %1, exit %2: %3").arg(k).arg(run.status).arg(r.err_text())));
        QVERIFY2(!r.err_text().contains(SPREADSHEET_WORDS), qPrintable(r.err_text()));
        QCOMPARE(sim.flash_mac(k), mac_of(k));
    }

    // Every row of every program, each once; the window's in the order it wrote them.
    QStringList seen_window;
    QMap<QString, QStringList> cli_rows;
    for (const QStringList &row : station.rows()) {
        if (row.at(0) == windowrows::IP) {
            seen_window << row.at(1);
        } else {
            QVERIFY2(!cli_rows.contains(row.at(1)), qPrintable(row.join(QLatin1Char(','))));
            cli_rows.insert(row.at(1), row);
        }
    }
    QCOMPARE(seen_window, window_macs);
    QCOMPARE(cli_rows.size(), UNITS);
    for (int k = 1; k <= UNITS; ++k) {
        const QStringList row = cli_rows.value(mac_of(k));
        QCOMPARE(row.value(0), unit_ip(k));
        QCOMPARE(row.value(4), internal_code('A', k));
        QCOMPARE(row.value(6), QStringLiteral("OK"));
    }
}

// Another tool in the middle of a long rewrite: the provision says whom it waits for,
// touches no unit while it waits, and goes on once the other is done.
void TestCliLedgerTurns::a_provision_waits_for_another_tool_and_says_so() {
    e2e::SimLine sim(quick_line(1));
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ledger = dir.filePath(QStringLiteral("mac_ledger.csv"));
    LedgerWriterProcess other({QStringLiteral("hold"), ledger});
    QVERIFY(other.wait_for(QStringLiteral("holding")));

    Provision run(1, dir.path());
    const QString waiting = QStringLiteral("等待台账 %1：本工具的另一实例正在使用（ledger_writer (process ")
                                .arg(QDir::toNativeSeparators(ledger));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     run.process.waitForReadyRead(20);
                     run.read();
                     return run.err_text().contains(waiting) || !run.running();
                 },
                 60000),
             qPrintable(run.err_text()));
    QVERIFY2(run.err_text().contains(waiting), qPrintable(run.err_text()));
    QVERIFY2(run.err_text().contains(QStringLiteral("最多等待 60 秒")), qPrintable(run.err_text()));
    QVERIFY(run.running());
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_GET), 0);

    QVERIFY(other.finish());
    const CliRun done = finish_cli(run.process);
    QVERIFY2(done.status == 0, qPrintable(run.err_text() + done.err_text()));
    QCOMPARE(sim.flash_mac(1), mac_of(1));
    const QList<QStringList> rows = e2e::read_ledger_file(ledger).rows;
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value(2), mac_of(1));
}

// A batch worker's look before its next unit, waiting for another tool: the window's
// log and status bar say so while it waits, and the status line goes when it is over.
void TestCliLedgerTurns::the_window_says_it_waits_for_another_tool() {
    e2e::Station station;
    ProductionToolProbe probe(*station.window);
    LedgerWriterProcess other({QStringLiteral("hold"), station.ledger_path()});
    QVERIFY(other.wait_for(QStringLiteral("holding")));

    std::atomic<int> kind{-1};
    std::unique_ptr<QThread> worker(QThread::create([&] { kind.store(int(check_ledger_ready(probe.ledger()).kind)); }));
    worker->start();
    const QString waiting = QStringLiteral("等待台账 %1：本工具的另一实例正在使用（ledger_writer (process ")
                                .arg(QDir::toNativeSeparators(station.ledger_path()));
    QTRY_VERIFY_WITH_TIMEOUT(station.window->statusBar()->currentMessage().startsWith(waiting), 30000);
    const QString line = station.window->statusBar()->currentMessage();
    QVERIFY(log_has(probe.log_text(), line));
    QCOMPARE(kind.load(), -1);

    QVERIFY(other.finish());
    QVERIFY(worker->wait(60000));
    QCOMPARE(kind.load(), int(LedgerReadiness::Kind::Ready));
    QTRY_VERIFY_WITH_TIMEOUT(station.window->statusBar()->currentMessage() != line, 30000);
}

void TestCliLedgerTurns::a_spreadsheets_lock_is_refused_and_nothing_sent() {
    QFETCH(int, kind);
    if (!FileLockHolder::available())
        QSKIP("no file locks to hold on this system");
    e2e::SimLine sim(quick_line(1));  // nothing reaches it: its reboot time does not matter
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ledger = dir.filePath(QStringLiteral("mac_ledger.csv"));
    { MacLedger created(ledger); }
    const QByteArray before = read_bytes(ledger);
    FileLockHolder spreadsheet(ledger, FileLockHolder::Kind(kind));
    QVERIFY2(spreadsheet.holding(), qPrintable(spreadsheet.problem()));

    Provision run(1, dir.path());
    const CliRun done = finish_cli(run.process);

    QCOMPARE(done.status, 3);
    const QString err = done.err_text();
    QVERIFY2(err.contains(
                 QStringLiteral("[REJECT] 台账文件被其他程序占用：%1（").arg(QDir::toNativeSeparators(ledger))),
             qPrintable(err));
    QVERIFY2(err.contains(SPREADSHEET_WORDS + QStringLiteral(" 未向任何设备发送数据。")), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("等待台账")), qPrintable(err));
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_GET), 0);
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_SET), 0);
    QCOMPARE(read_bytes(ledger), before);
}

QTEST_MAIN(TestCliLedgerTurns)
#include "test_cli_ledger_turns.moc"
