// korvane-cli batch with --slot: a slot that is no address of this PC (or one given twice,
// outside the batch's subnet, or without hands-free) is refused with exit 2, naming it,
// before the program folder is touched; on a namespaced station of three slots
// (scripts/virtual_line.sh --slots 3) one batch writes the units of every slot, and each
// event names its slot (1-based, in the order given). The station part needs root and
// `ip netns`; it is skipped otherwise. (enters-linux-namespaces: not built for Windows.)

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "support/cli_run.h"
#include "support/slot_station.h"
#include "support/unit_mac.h"
#include "support/virtual_line_run.h"

using clitest::CliRun;
using slotstation::slot_address;

class TestCliSlots : public QObject {
    Q_OBJECT
private slots:
    void a_slot_that_cannot_be_is_refused_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("no address of this PC") << QStringList{"--address", "127.0.0.100", "--mac-model", "01",
                                                              "--slot",    "127.0.0.1",   "--slot",      "192.0.2.7"}
                                               << "工位地址 192.0.2.7 不是本机网卡的地址";
        QTest::newRow("given twice") << QStringList{"--address", "127.0.0.100", "--mac-model", "01",
                                                    "--slot",    "127.0.0.1",   "--slot",      "127.0.0.1"}
                                     << "工位地址 127.0.0.1 重复";
        QTest::newRow("outside the batch's subnet") << QStringList{"--mac-model", "01", "--slot", "127.0.0.1"}
                                                    << "工位地址 127.0.0.1 不在批量的子网 10.10.10.x 内";
        QTest::newRow("a prompted batch") << QStringList{"--address", "127.0.0.100", "--slot", "127.0.0.1"}
                                          << "多工位批量需要自动接续（分配 MAC 或 IP）";
    }
    void a_slot_that_cannot_be_is_refused() {
        QFETCH(QStringList, options);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString folder = dir.filePath("station");
        const CliRun run = clitest::cli(
            QStringList{"batch", "--count", "2", "--start", "1", "--json", "--dir", folder} + options);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err_text().contains(refusal), qPrintable(run.err_text()));
        QVERIFY(run.out.isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath("mac_ledger.csv")));
    }

    // Three slots, two units each with the same factory MACs: every unit written, the
    // events of each slot naming it, exit 0.
    void a_batch_of_three_slots() {
        const QString prefix = vline::namespace_prefix("kvq");
        const QString why = vline::unavailable(prefix);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        slotstation::Station station(prefix, 3, {"-n", "2", "--reboot-ms", "300", "--swap-after", "200-400"});
        QVERIFY2(station.problem.isEmpty(), qPrintable(station.problem));
        QTemporaryDir dir;
        const CliRun run = clitest::cli({"batch", "--count", "6", "--start", "1", "--mac-model", "01", "--base-ip",
                                         "10.10.10.101", "--slot", slot_address(2), "--slot", slot_address(1), "--slot",
                                         slot_address(3), "--json", "--dir", dir.path()},
                                        clitest::CliEnvironment(), 180000);
        QVERIFY2(run.status == 0, qPrintable(run.err_text()));
        // The plan on standard error names the slots in their order, one unit per slot.
        const QStringList err_lines = run.err_text().split(QLatin1Char('\n'));
        QVERIFY2(err_lines.contains(
                     QStringLiteral("工位: 3 个（%1, %2, %3）").arg(slot_address(2), slot_address(1), slot_address(3))),
                 qPrintable(run.err_text()));
        QVERIFY(err_lines.contains(QStringLiteral("注意：每个工位每次只上电一台设备！")));
        QVERIFY(!err_lines.contains(QStringLiteral("注意：每次只上电一台设备！")));

        // Slot k is the k-th --slot given: here slot 1 is the adapter at .12.
        const QList<QJsonObject> ended = run.events("batch_ended");
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().value("ok").toInt(), 6);
        QCOMPARE(ended.first().value("fail").toInt(), 0);
        const QJsonArray parts = ended.first().value("slots").toArray();
        QCOMPARE(parts.size(), 3);
        const QStringList order{slot_address(2), slot_address(1), slot_address(3)};
        for (int k = 1; k <= 3; ++k) {
            QCOMPARE(parts.at(k - 1).toObject().value("slot").toInt(), k);
            QCOMPARE(parts.at(k - 1).toObject().value("address").toString(), order.at(k - 1));
            QCOMPARE(parts.at(k - 1).toObject().value("ok").toInt(), 2);
        }
        QMap<int, QStringList> macs_by_slot;
        for (const QJsonObject &e : run.events("unit_recorded"))
            macs_by_slot[e.value("slot").toInt()] << e.value("row").toObject().value("MAC").toString();
        QStringList all;
        for (int k = 1; k <= 3; ++k) {
            QCOMPARE(macs_by_slot.value(k).size(), 2);
            all << macs_by_slot.value(k);
            // What slot k's segment (the adapter given k-th) holds is what its events say.
            const int segment = order.at(k - 1).section('.', 3).toInt() - 10;
            QStringList held;
            for (const QJsonObject &u : station.units(segment))
                held << u.value("flash").toObject().value("mac").toString();
            held.sort();
            QStringList told = macs_by_slot.value(k);
            told.sort();
            QCOMPARE(held, told);
        }
        all.sort();
        QStringList expected;
        for (int s = 1; s <= 6; ++s)
            expected << mac_of(s);
        QCOMPARE(all, expected);
        for (const char *name : {"unit_started", "step", "unit_recorded"})
            for (const QJsonObject &e : run.events(name))
                QVERIFY2(e.value("slot").toInt() >= 1 && e.value("slot").toInt() <= 3, qPrintable(name));
        QCOMPARE(run.events("unit_started").size(), 6);
    }
};

QTEST_GUILESS_MAIN(TestCliSlots)
#include "test_cli_slots.moc"
