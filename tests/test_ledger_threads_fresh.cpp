// Threads on one ledger in a process that has formatted nothing yet, as a command-line
// batch, another program linking the library, or slots whose threads start together
// meet it: every row must be whole, whatever the interleaving. Each run is a fresh
// process (tests/helpers/ledger_writer "threads", LEDGER_WRITER_PATH), because what went
// wrong was the first use of process-wide state (Qt's system locale made the row's time
// empty now and then).
// The file's bytes are then read by a strict reader of the format, not only by the
// ledger's own reader, which forgives what a spreadsheet or an audit would not.
//
// The suite runs a few dozen processes per case. For a long run (hundreds):
//   KORVANE_LEDGER_RACE_RUNS=500 ./test_ledger_threads_fresh
// (that many processes take minutes; CI runs the default).

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "records/mac_ledger.h"
#include "support/file_bytes.h"
#include "support/ledger_writer_process.h"
#include "support/ram_temp_dir.h"
#include "support/wine.h"

using namespace korvane;

namespace {

constexpr int WRITERS = 4;
constexpr int ROWS = 12;

int runs_of(int suite_default) {
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("KORVANE_LEDGER_RACE_RUNS", &ok);
    if (ok && asked > 0)
        return asked;
    // Under Wine each process takes seconds to start: a quarter of the runs there.
    return wine::running_under_wine() ? qMax(2, suite_default / 4) : suite_default;
}

// The file read as its format says, nothing forgiven: the byte-order mark, the header,
// then rows of exactly eight unquoted fields, each ending in CR LF, the time of the form
// MM-dd HH:mm:ss with a real month, day and time. Gives the rows by MAC, or why not.
QString strict_rows(const QByteArray &bytes, QMap<QString, QStringList> *by_mac, QStringList *order) {
    const QByteArray bom("\xEF\xBB\xBF");
    if (!bytes.startsWith(bom))
        return QStringLiteral("no byte-order mark");
    const QByteArray header = QStringLiteral("时间,IP,MAC,新IP,PN,内部编号,固件版本,状态\r\n").toUtf8();
    if (bytes.mid(bom.size(), header.size()) != header)
        return QStringLiteral("not the header: ") + QString::fromUtf8(bytes.mid(bom.size(), header.size()));
    const QByteArray body = bytes.mid(bom.size() + header.size());
    if (!body.isEmpty() && !body.endsWith("\r\n"))
        return QStringLiteral("the last row does not end with CR LF");
    static const QRegularExpression time(
        QStringLiteral("^(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$"));
    int at = 0;
    int line_number = 2;
    while (at < body.size()) {
        const int end = body.indexOf("\r\n", at);
        const QByteArray line = body.mid(at, end - at);
        at = end + 2;
        const QString shown = QStringLiteral("line %1: '%2'").arg(line_number++).arg(QString::fromUtf8(line));
        if (line.contains('\r') || line.contains('\n'))
            return QStringLiteral("a line break inside ") + shown;
        if (line.contains('"'))
            return QStringLiteral("a quote in ") + shown;
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char(','));
        if (fields.size() != 8)
            return QStringLiteral("%1 fields in ").arg(fields.size()) + shown;
        if (!time.match(fields.at(0)).hasMatch())
            return QStringLiteral("no time of the form MM-dd HH:mm:ss in ") + shown;
        const QString mac = fields.at(2);
        if (by_mac->contains(mac))
            return QStringLiteral("a second row of %1 in ").arg(mac) + shown;
        by_mac->insert(mac, fields);
        *order << mac;
    }
    return QString();
}

}  // namespace

class TestLedgerThreadsFresh : public QObject {
    Q_OBJECT
private slots:
    void every_row_whole_data();
    void every_row_whole();
};

void TestLedgerThreadsFresh::every_row_whole_data() {
    QTest::addColumn<QString>("extra");       // what meets the writers in the process
    QTest::addColumn<bool>("other_process");  // another process appends to the file too
    QTest::addColumn<int>("runs");
    QTest::newRow("four writers and a reader") << QString() << false << runs_of(32);
    QTest::newRow("and a deleter") << QStringLiteral("delete") << false << runs_of(8);
    QTest::newRow("and a clearer") << QStringLiteral("clear") << false << runs_of(8);
    QTest::newRow("and another process appending") << QString() << true << runs_of(8);
}

void TestLedgerThreadsFresh::every_row_whole() {
    QFETCH(QString, extra);
    QFETCH(bool, other_process);
    QFETCH(int, runs);

    for (int run = 1; run <= runs; ++run) {
        // The lock and the first use are tested, not the disk.
        QTemporaryDir dir(ram_temp_template(QStringLiteral("ledger-fresh")));
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("mac_ledger.csv"));

        QStringList args{QStringLiteral("threads"), path, QString::number(WRITERS), QString::number(ROWS),
                         QStringLiteral("4B")};
        if (!extra.isEmpty())
            args << extra;
        LedgerWriterProcess threads(args);
        std::unique_ptr<LedgerWriterProcess> other;
        if (other_process) {
            other = std::make_unique<LedgerWriterProcess>(
                QStringList{QStringLiteral("append"), path, QString::number(WRITERS * ROWS), QStringLiteral("5C")});
            other->say(QByteArray());  // it starts at once
        }
        QVERIFY2(threads.finish(), qPrintable(QStringLiteral("run %1: the writers did not end well").arg(run)));
        QStringList lines = threads.lines();
        if (other) {
            QVERIFY2(other->finish(), qPrintable(QStringLiteral("run %1: the other process").arg(run)));
            lines << other->lines();
        }

        QSet<QString> acked;      // may be in the file (a clear may have taken it since)
        QSet<QString> must_stay;  // acknowledged and neither deleted nor cleared since
        QSet<QString> deleted;
        QStringList faults;
        for (const QString &line : lines) {
            const QString rest = line.section(QLatin1Char(' '), 1);
            if (line.startsWith(QLatin1String("fail ")) || line.startsWith(QLatin1String("read-fault ")))
                faults << line;  // told after the file's own reading, which says more
            if (line.startsWith(QLatin1String("ack ")) || line.startsWith(QLatin1String("ack-kept "))) {
                acked.insert(rest);
                if (extra != QLatin1String("clear") || line.startsWith(QLatin1String("ack-kept ")))
                    must_stay.insert(rest);
            } else if (line.startsWith(QLatin1String("deleted "))) {
                deleted.insert(rest);
            }
        }
        QVERIFY(!acked.isEmpty());
        must_stay -= deleted;

        const QByteArray bytes = read_bytes(path);
        QMap<QString, QStringList> rows;
        QStringList order;
        const QString problem = strict_rows(bytes, &rows, &order);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(problem)));
        QVERIFY2(faults.isEmpty(),
                 qPrintable(QStringLiteral("run %1: %2").arg(run).arg(faults.join(QLatin1Char('\n')))));
        for (const QString &mac : must_stay)
            QVERIFY2(rows.contains(mac), qPrintable(QStringLiteral("run %1: the row of %2 is lost").arg(run).arg(mac)));
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            const QString &mac = it.key();
            QVERIFY2(acked.contains(mac),
                     qPrintable(QStringLiteral("run %1: a row nobody wrote: %2").arg(run).arg(mac)));
            QVERIFY2(!deleted.contains(mac),
                     qPrintable(QStringLiteral("run %1: a deleted row is back: %2").arg(run).arg(mac)));
            // The columns after the time, as written.
            const QStringList &f = it.value();
            QCOMPARE(f.at(1), QStringLiteral("10.10.10.100"));
            QCOMPARE(f.at(4), QStringLiteral("KV-R20-202605-001"));
            QCOMPARE(f.at(6), QStringLiteral("1.0.3"));
            QCOMPARE(f.at(7), QStringLiteral("OK"));
        }
        // The tool's own reader agrees with the strict one, row for row.
        MacLedger ledger(path);
        const LedgerReadResult read = ledger.read_all_detailed();
        QVERIFY(read.complete);
        QCOMPARE(read.records.size(), order.size());
        for (int i = 0; i < order.size(); ++i) {
            QCOMPARE(read.records.at(i).value(QStringLiteral("MAC")), order.at(i));
            QCOMPARE(read.records.at(i).value(QStringLiteral("时间")), rows.value(order.at(i)).at(0));
        }
    }
}

QTEST_GUILESS_MAIN(TestLedgerThreadsFresh)
#include "test_ledger_threads_fresh.moc"
