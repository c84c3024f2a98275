// The room check before a unit counts the shared ledger's outbox: every row rewrites it
// whole beside the ledger, so in a long server outage, with thousands of rows waiting,
// a disk with room for the ledger's rewrite alone must still refuse the unit. Both front
// ends connect the ledger to the shared ledger the same way; each is checked on a small
// disk of its own whose free room lies between the two needs.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include "cli/exit_status.h"
#include "records/log.h"
#include "records/ledger_readiness.h"
#include "records/mac_ledger.h"
#include "shared_ledger/outbox.h"
#include "shared_ledger/shared_ledger_link.h"
#include "window/shared_ledger_boxes.h"
#include "support/cli_run.h"
#include "support/small_disk.h"

using namespace korvane;

namespace {

constexpr qint64 MiB = 1024 * 1024;

class NullLog : public Log {
public:
    void msg(const QString &, const QString &) override {}
};

// station.ini naming a server that is never asked: the room check needs none.
bool write_station_ini(const QString &folder) {
    QFile ini(QDir(folder).filePath(QStringLiteral("station.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    return ini.write(
               "[shared_ledger]\nconninfo=\"host=127.0.0.1 port=1 dbname=ledger user=line1\"\nstation=Line "
               "A\n") > 0;
}

// An outbox of about `bytes`: rows left waiting by an outage.
bool grow_outbox(const QString &folder, qint64 bytes) {
    Outbox outbox(QDir(folder).filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
    const int rows = 4;
    for (int i = 0; i < rows; ++i) {
        SharedRow row;
        row.row_uid = QStringLiteral("Line A/%1").arg(i);
        row.station = QStringLiteral("Line A");
        row.recorded_at = QDateTime::currentDateTime();
        row.columns = QStringList{"05-14 09:03:07",
                                  "10.10.10.100",
                                  "02:4B:01:00:00:01",
                                  "",
                                  "PN",
                                  "A-0001",
                                  QString(int(bytes / rows), QLatin1Char('x')),
                                  "OK"};
        if (!outbox.add(row).isEmpty())
            return false;
    }
    return QFileInfo(outbox.path()).size() >= bytes;
}

}  // namespace

class TestCliOutboxRoom : public QObject {
    Q_OBJECT
private slots:
    void a_grown_outbox_leaves_no_room_for_a_unit_data();
    void a_grown_outbox_leaves_no_room_for_a_unit();
};

void TestCliOutboxRoom::a_grown_outbox_leaves_no_room_for_a_unit_data() {
    QTest::addColumn<bool>("window");
    QTest::newRow("window") << true;
    QTest::newRow("command line") << false;
}

void TestCliOutboxRoom::a_grown_outbox_leaves_no_room_for_a_unit() {
    QFETCH(bool, window);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SmallDisk disk(dir.path(), 16 * MiB);
    if (!disk.active())
        QSKIP(qPrintable(disk.problem()));
    QVERIFY(write_station_ini(dir.path()));
    QVERIFY(grow_outbox(dir.path(), 4 * MiB));
    const QString ledger_path = dir.filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE));
    {
        MacLedger ledger(ledger_path);
        QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:01", "", "PN", "A-0001").ok);
        ledger.release_instance();
    }
    // Room for the ledger's rewrite and the margin, not for the outbox's rewrite too.
    QVERIFY(disk.fill(2 * MiB));
    const QByteArray ledger_before = [&] {
        QFile f(ledger_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    if (window) {
        QWidget box_parent;
        NullLog log;
        MacLedger ledger(ledger_path);
        SharedLedgerBoxes boxes(&box_parent);
        SharedLedgerLink link(ledger, log, boxes);
        link.start(dir.path());
        QVERIFY(link.shared());
        const LedgerReadiness ready = check_ledger_ready(ledger);
        QCOMPARE(int(ready.kind), int(LedgerReadiness::Kind::NoRoom));
        ledger.release_instance();
    } else {
        const clitest::CliRun run = clitest::cli(
            {QStringLiteral("batch"), QStringLiteral("--dir"), dir.path(), QStringLiteral("--count"),
             QStringLiteral("1"), QStringLiteral("--start"), QStringLiteral("1"), QStringLiteral("--json")});
        QVERIFY2(run.status == cli::EXIT_REFUSED, qPrintable(run.err_text()));
        QVERIFY2(run.err_text().contains(QStringLiteral("[REJECT]")), qPrintable(run.err_text()));
        QVERIFY(run.events(QStringLiteral("unit_started")).isEmpty());
    }
    QFile f(ledger_path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), ledger_before);
}

QTEST_MAIN(TestCliOutboxRoom)
#include "test_cli_outbox_room.moc"
