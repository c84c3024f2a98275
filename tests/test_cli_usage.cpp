// uses-discovery-ports: provision looks for the unit's discovery answer on 127.0.0.255.
//
// The command line's exit statuses, each with the line it gives on standard error, as a
// script sees them: bad usage (the option named), a refusal before anything is sent, a
// failed unit, an interrupted batch, help and version.

#include <QTemporaryDir>
#include <QtTest>

#include "protocol/frame.h"
#include "records/csv.h"
#include "records/mac_ledger.h"
#include "support/cli_run.h"
#include "support/discovery_ports.h"
#include "support/file_bytes.h"
#include "support/scripted_unit.h"

#ifndef Q_OS_WIN
#include <csignal>
#endif

using namespace clitest;
using namespace korvane;

namespace {

// A port on 127.0.0.1 where nothing listens (a peer's, once it has gone).
quint16 closed_port() {
    quint16 port = 0;
    {
        // The inner scope ends the peer's life before the number is returned, so by the time a
        // caller uses the port its listener is already gone.
        peer::ScriptedPeer gone;
        port = gone.port();
    }
    return port;
}

// A ledger whose fourth line opens a quote that never closes: it cannot be read whole,
// so no row may be added to it.
QByteArray unreadable_ledger() {
    // The header and the good row go through csv_write so that they are well formed. The broken
    // line is appended as raw bytes, because its quote before PN must stay open: everything after
    // it, line end included, then belongs to one unfinished field.
    return csv_write(LEDGER_FIELDNAMES(),
                     {{QStringLiteral("05-14 09:00:00"), QStringLiteral("10.10.10.100"), QStringLiteral("M1"),
                       QString(), QStringLiteral("PN"), QStringLiteral("A-0001"), QString(), QStringLiteral("OK")}}) +
           "05-14 09:06:00,10.10.10.100,M6,,\"PN,A-0006,1.0.3,OK\r\n";
}

}  // namespace

// Most tests run the program to its end through cli() and then judge status, standard output and
// standard error. The interrupted batch is the exception: it has to act on the process while it is
// still running.
class TestCliUsage : public QObject {
    Q_OBJECT
private slots:
    // A skip raised in initTestCase makes Qt Test leave out every other test function of the
    // class.
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void exit_status_and_its_line_data();
    void exit_status_and_its_line();
    void a_refusal_leaves_the_unit_and_the_ledger_untouched();
    void help_names_every_command_in_both_languages();
    void interrupted_batch_exits_130();
};

// A last argument of UNREADABLE or REFUSING is a marker for the test function, which strips it
// before the run; the program never sees it. A new marker needs a branch there, or it reaches the
// command line as a stray argument.
void TestCliUsage::exit_status_and_its_line_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");  // what standard error must hold

    QTest::newRow("no command") << QStringList{} << 2 << "no command given";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "unknown command 'frobnicate'";
    QTest::newRow("unknown option") << QStringList{"discover", "--bogus"} << 2 << "Unknown option 'bogus'";
    QTest::newRow("option without its value")
        << QStringList{"ledger", "--since"} << 2 << "Missing value after '--since'";
    QTest::newRow("address that is not one")
        << QStringList{"discover", "--address", "10.10.10"} << 2 << "--address: '10.10.10' is not an IPv4 address";
    QTest::newRow("host name for ADDRESS")
        << QStringList{"show", "unit.example"} << 2 << "ADDRESS: 'unit.example' is not an IPv4 address";
    QTest::newRow("ADDRESS missing") << QStringList{"provision"} << 2 << "provision: ADDRESS missing";
    // 16777216 is 2^24, one past the largest sequence number that fits in three bytes, so this row
    // pins the upper bound exactly.
    QTest::newRow("MAC sequence out of range")
        << QStringList{"provision", "127.0.0.1", "--mac-model", "01", "--mac-seq", "16777216"} << 2
        << "--mac-seq: '16777216' is not a number from 0 to 16777215";
    QTest::newRow("model code not hex") << QStringList{"provision", "127.0.0.1", "--mac-model", "G1", "--mac-seq", "3"}
                                        << 2 << "--mac-model: 'G1' is not a model code in hex";
    QTest::newRow("MAC model without its sequence")
        << QStringList{"provision", "127.0.0.1", "--mac-model", "01"} << 2 << "--mac-model and --mac-seq go together";
    // Zero is the value just below the accepted range here, while --mac-seq accepts 0 as its
    // lowest number.
    QTest::newRow("internal code's sequence 0")
        << QStringList{"provision", "127.0.0.1", "--seq", "0"} << 2 << "--seq: '0' is not a number from 1 to 65535";
    QTest::newRow("batch letter past Z") << QStringList{"batch", "--count", "2", "--start", "1", "--batch-no", "27"}
                                         << 2 << "--batch-no: '27' is not a number from 1 to 26";
    QTest::newRow("batch without count") << QStringList{"batch", "--start", "1"} << 2
                                         << "--count and --start are required";
    QTest::newRow("batch base IP not one")
        << QStringList{"batch", "--count", "2", "--start", "1", "--base-ip", "10.10.10.300"} << 2
        << "--base-ip: '10.10.10.300' is not an IPv4 address";
    QTest::newRow("day not MM-DD") << QStringList{"ledger", "--since", "2026-12-01"} << 2
                                   << "--since: '2026-12-01' is not a day as MM-DD";
    QTest::newRow("stray argument") << QStringList{"ledger", "extra"} << 2 << "unexpected argument 'extra'";
    QTest::newRow("help of an unknown command") << QStringList{"help", "frob"} << 2 << "unknown command 'frob'";

    // Taken once while the table is built, so that the show row and the provision row name the
    // same port and expect it in their message.
    const QString port = QString::number(closed_port());
    QTest::newRow("no unit at the address (show)")
        << QStringList{"show", "127.0.0.1", "--port", port} << 3 << QStringLiteral("no unit at 127.0.0.1:%1").arg(port);
    QTest::newRow("no unit at the address (provision)") << QStringList{"provision", "127.0.0.1", "--port", port} << 3
                                                        << QStringLiteral("no unit at 127.0.0.1:%1").arg(port);
    QTest::newRow("ledger not ready") << QStringList{"provision", "127.0.0.1", "--ip", "127.0.0.9", "UNREADABLE"} << 3
                                      << "[REJECT]";
    // Status 1, not 3: this unit accepts the connection and then fails during the exchange,
    // whereas the rows with status 3 are refused beforehand.
    QTest::newRow("unit refuses its configuration")
        << QStringList{"provision", "127.0.0.1", "REFUSING"} << 1 << "Cannot read device config";
    // The expected line stays empty for status 0, since the test function returns before comparing
    // it and asks for an empty standard error instead.
    QTest::newRow("help") << QStringList{"help", "provision"} << 0 << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "";
}

void TestCliUsage::exit_status_and_its_line() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, line);

    QTemporaryDir dir;
    // Markers at the end stand for a unit or a ledger the row needs.
    std::unique_ptr<scripted::ScriptedUnit> unit;
    // With no arguments at all the index is -1, for which value() gives an empty string; that
    // matches no marker, so the "no command" row runs as it stands.
    const QString marker = arguments.value(arguments.size() - 1);
    if (marker == QLatin1String("UNREADABLE")) {
        arguments.removeLast();
        QVERIFY(write_bytes(dir.filePath("mac_ledger.csv"), unreadable_ledger()));
    } else if (marker == QLatin1String("REFUSING")) {
        arguments.removeLast();
        scripted::UnitProfile profile;
        // Only the read of the network configuration gets this made-up answer. Every other command
        // yields nullopt, which supplies no replacement.
        profile.twist = [](const peer::Frame &f, int) -> std::optional<QByteArray> {
            if (f.cmd == TCP_CMD_NET_CONFIG_GET)
                return peer::answer(f.cmd, scripted::config_answer(QByteArray(38, '\0'), 0));
            return std::nullopt;
        };
        // The pointer is declared outside this branch so that the unit keeps listening until the
        // command line has finished.
        unit = std::make_unique<scripted::ScriptedUnit>(profile);
        arguments << "--port" << QString::number(unit->peer().port());
    }
    // --dir goes in front of the row's own arguments, so each run keeps to its temporary folder
    // and a row may still end in an option that lacks its value.
    const CliRun run = cli(QStringList{"--dir", dir.path()} + arguments);

    QCOMPARE(run.status, status);
    if (status == 0) {
        QVERIFY(!run.out.isEmpty());
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        return;
    }
    QVERIFY2(run.err_text().contains(line), run.err.constData());
    // The reason is one line (a usage error adds where to find the help).
    if (status == 3)
        QCOMPARE(run.err_text().trimmed().count(QLatin1Char('\n')), 0);
    // A run that fails prints nothing on standard output, so a script reading results from there
    // cannot mistake a message for data.
    QVERIFY(run.out.isEmpty());
}

void TestCliUsage::a_refusal_leaves_the_unit_and_the_ledger_untouched() {
    QTemporaryDir dir;
    const QString ledger = dir.filePath("mac_ledger.csv");
    QVERIFY(write_bytes(ledger, unreadable_ledger()));
    scripted::UnitProfile profile;
    scripted::ScriptedUnit unit(profile);

    // The request is otherwise complete, with a listening unit and a model code paired with a
    // sequence number, which leaves the ledger as the reason for refusal.
    const CliRun run = cli({"provision", "127.0.0.1", "--port", QString::number(unit.peer().port()), "--mac-model",
                            "01", "--mac-seq", "5", "--dir", dir.path()});

    QCOMPARE(run.status, 3);
    QVERIFY2(run.err_text().contains(QDir::toNativeSeparators(ledger)), run.err.constData());
    QVERIFY(run.err_text().contains(QStringLiteral("未向任何设备发送数据。")));
    // Counting connections is stricter than counting writes: the refusal must come before the unit
    // is even contacted.
    QCOMPARE(unit.peer().connection_count(), 0);
    QCOMPARE(read_bytes(ledger), unreadable_ledger());
}

void TestCliUsage::help_names_every_command_in_both_languages() {
    const CliRun overview = cli({"--help"});
    QCOMPARE(overview.status, 0);
    for (const char *command : {"discover", "show", "provision", "batch", "ledger"}) {
        // The two leading spaces tie the match to an indented entry of the command list, not to
        // the word somewhere in a sentence.
        QVERIFY2(overview.out.contains(QByteArray("  ") + command), command);
        const CliRun one = cli({"help", command});
        QCOMPARE(one.status, 0);
        QVERIFY2(one.out.startsWith(QByteArray("Usage: korvane-cli [--dir DIR] ") + command), one.out.constData());
        // Each option's line carries its Chinese words after the English.
        for (const QByteArray &l : one.out.split('\n')) {
            if (l.startsWith("  --"))
                QVERIFY2(l.contains(" / "), l.constData());
        }
    }
    QVERIFY(QString::fromUtf8(overview.out).contains(QStringLiteral("退出码")));
    const CliRun version = cli({"--version"});
    QVERIFY2(version.out.startsWith("korvane-cli 1."), version.out.constData());
}

void TestCliUsage::interrupted_batch_exits_130() {
#ifdef Q_OS_WIN
    QSKIP("Ctrl-C cannot be sent to one console program of a test on Windows");
#else
    // Without a MAC or an IP to assign, the batch asks for each unit: it waits at its
    // first prompt, with nothing sent to any unit yet.
    QTemporaryDir dir;
    CliEnvironment env;
    QProcess process;
    start_cli(process, {"batch", "--count", "2", "--start", "1", "--address", "127.0.0.100", "--dir", dir.path()}, env);
    QVERIFY(process.waitForStarted(waits::EVENT_MS));
    QByteArray err;
    // The condition also does the reading: each pass waits up to 50 ms and adds what came to err.
    // The prompt may arrive in pieces, so the search runs over everything gathered so far. The
    // signal is sent only once the prompt has been seen.
    QVERIFY(QTest::qWaitFor(
        [&] {
            process.waitForReadyRead(50);
            err += process.readAllStandardError();
            return err.contains("Press Enter");
        },
        waits::EVENT_MS));
    ::kill(pid_t(process.processId()), SIGINT);
    const CliRun run = finish_cli(process, waits::EVENT_MS);
    // 130 is the shell convention for a program ended by Ctrl-C: 128 plus 2, the number of SIGINT.
    // The text already drained into err is joined with the rest, so a failure shows the whole
    // output.
    QVERIFY2(run.status == 130, (err + run.err).constData());
    QVERIFY2((err + run.err).contains("正在中止"), (err + run.err).constData());
    // No unit was started before the interrupt, so the ledger must hold no row.
    QVERIFY(MacLedger(dir.filePath("mac_ledger.csv"))._read_all().isEmpty());
#endif
}

QTEST_GUILESS_MAIN(TestCliUsage)
#include "test_cli_usage.moc"
