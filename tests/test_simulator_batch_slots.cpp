// A batch on a station with several slots, on namespaced segments: scripts/virtual_line.sh
// --slots 3 makes the station's namespace with three adapters (10.10.10.11, .12, .13) and
// a segment per adapter with its own line of units at 10.10.10.100, the same factory MACs
// in every slot, and one operator who swaps the slots' units. The test enters the
// station's namespace and runs the batch engine there with one slot per adapter; what
// each segment's units received and hold (frames-slotK.jsonl, units-slotK.json) and the
// ledger's rows say what the batch did. Needs root and `ip netns`; skipped otherwise. (enters-linux-namespaces: not
// built for Windows.)

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "provisioning/batch_engine.h"
#include "provisioning/batch_front_end.h"
#include "records/mac_ledger.h"
#include "records/unit_status.h"
#include "support/batch_rig.h"
#include "support/hands_free_order.h"
#include "support/slot_station.h"
#include "support/unit_mac.h"
#include "support/virtual_line_run.h"

using namespace korvane;

namespace {

constexpr int kSlots = 3;
using slotstation::slot_address;
using slotstation::Station;

// The engine's questions answered at once: the ledger in a folder of the test's own.
class SlotsFrontEnd : public BatchFrontEnd {
public:
    explicit SlotsFrontEnd(MacLedger &ledger) : ledger_(ledger) {}
    bool ledger_ready() override { return true; }
    MacLedger &ledger() override { return ledger_; }
    QString part_number(int) override { return QStringLiteral("KV-R20-202605-001"); }
    bool confirm(const BatchConfirmInput &) override { return true; }
    bool shares_numbers() const override { return false; }
    void reserve(int, const QList<qint64> &, std::function<void()> granted, std::function<void()>) override {
        granted();
    }
    void release_unused(int, const QList<qint64> &) override {}

private:
    MacLedger &ledger_;
};

BatchOrder slots_spec(int count) {
    QStringList adapters;
    for (int k = 1; k <= kSlots; ++k)
        adapters << slot_address(k);
    return hands_free_order(1, count, adapters);
}

WorkerTimings slot_timings() {
    WorkerTimings t = fast_timings();
    // The slow answers of these tests' units come within it.
    t.io_timeout_ms = 5000;
    return t;
}

// A station of kSlots slots with `units` units each, which reboot in 0.3 s and are
// swapped in 0.2 to 0.4 s (`faults`: the line's fault options), its ledger in the
// station's folder, and the engine that writes on it.
struct SlotsBatch {
    SlotsBatch(const QString &prefix, int units, const QStringList &faults = {})
        : station(prefix, kSlots,
                  QStringList{"-n", QString::number(units), "--reboot-ms", "300", "--swap-after", "200-400"} + faults),
          ledger(station.ledger_path()),
          front_end(ledger),
          engine(front_end, slot_timings()) {}
    Station station;
    MacLedger ledger;
    SlotsFrontEnd front_end;
    BatchEngine engine;
};

// How a batch ended, in one comparison: "5 ok, 1 failed", with ", halted" when it stopped
// before its last unit.
QString outcome(const BatchTotals &totals) {
    return QStringLiteral("%1 ok, %2 failed%3").arg(totals.ok).arg(totals.fail).arg(totals.halted() ? ", halted" : "");
}

// Rows by MAC: each row's MAC and new IP belong to one place of the batch.
void verify_rows_match_places(const QList<LedgerRecord> &rows) {
    for (const LedgerRecord &row : rows) {
        bool placed = false;
        for (int place = 0; place < 6 && !placed; ++place)
            placed = row.value("MAC") == mac_of(1 + place) &&
                     row.value("新IP") == QStringLiteral("10.10.10.%1").arg(101 + place);
        QVERIFY2(placed, qPrintable(row.value("MAC") + " " + row.value("新IP")));
    }
}

// The MACs of the rows, sorted.
QStringList macs_of(const QList<LedgerRecord> &rows, const QString &status = QString()) {
    QStringList macs;
    for (const LedgerRecord &row : rows)
        if (status.isEmpty() || row.value("状态") == status)
            macs << row.value("MAC");
    macs.sort();
    return macs;
}

QStringList macs_from(int first, int n) {
    QStringList macs;
    for (int s = first; s < first + n; ++s)
        macs << mac_of(s);
    return macs;
}

}  // namespace

class TestSimulatorBatchSlots : public QObject {
    Q_OBJECT

    QString prefix_;

    // Which slot each started unit (by batch place) was taken by.
    static QMap<int, int> slot_of_units(const QSignalSpy &started) {
        QMap<int, int> slots_by_unit;
        for (const QList<QVariant> &a : started)
            slots_by_unit.insert(a.at(1).toInt(), a.at(0).toInt());
        return slots_by_unit;
    }

private slots:
    void initTestCase() {
        qRegisterMetaType<LedgerRecord>("LedgerRecord");
        prefix_ = vline::namespace_prefix("kvb");
        const QString why = vline::unavailable(prefix_);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    // Three slots of two units each, every slot's units with the same factory MACs: each
    // unit written once, through its own slot only, with numbers unique and consecutive
    // over the batch; one row per unit; each log line names its slot.
    void every_slot_writes_its_own_units() {
        SlotsBatch batch(prefix_, 2);
        QVERIFY2(batch.station.problem.isEmpty(), qPrintable(batch.station.problem));
        BatchEngine &engine = batch.engine;
        QSignalSpy started(&engine, &BatchEngine::slot_unit_started);
        QSignalSpy recorded(&engine, &BatchEngine::slot_unit_recorded);
        QSignalSpy slot_ended(&engine, &BatchEngine::slot_ended);
        QSignalSpy ended(&engine, &BatchEngine::ended);
        QStringList log;
        connect(&engine, &BatchEngine::log, this, [&log](const QString &line) { log << line; });

        QVERIFY(engine.start(slots_spec(6)));
        QCOMPARE(engine.slot_count(), kSlots);
        QVERIFY(ended.wait(120000));
        QCOMPARE(ended.count(), 1);
        const BatchTotals totals = ended.first().at(0).value<BatchTotals>();
        QCOMPARE(outcome(totals), QStringLiteral("6 ok, 0 failed"));
        QCOMPARE(totals.slot_totals.size(), kSlots);
        for (int k = 1; k <= kSlots; ++k) {
            QCOMPARE(totals.slot_totals.at(k - 1).address, slot_address(k));
            QCOMPARE(totals.slot_totals.at(k - 1).ok, 2);
            QCOMPARE(totals.slot_totals.at(k - 1).fail, 0);
        }
        QCOMPARE(slot_ended.count(), kSlots);
        QCOMPARE(started.count(), 6);
        QCOMPARE(recorded.count(), 6);

        const QList<LedgerRecord> rows = batch.ledger._read_all();
        QCOMPARE(rows.size(), 6);
        QCOMPARE(macs_of(rows, unit_status::OK), macs_from(1, 6));
        verify_rows_match_places(rows);

        // Each slot's units hold what that slot's rows say, and heard only its adapter.
        const QMap<int, int> slot_by_unit = slot_of_units(started);
        QStringList held;
        for (int k = 1; k <= kSlots; ++k) {
            QStringList expected;
            for (auto it = slot_by_unit.begin(); it != slot_by_unit.end(); ++it)
                if (it.value() == k)
                    expected << mac_of(1 + it.key());
            QCOMPARE(expected.size(), 2);
            QStringList flash;
            for (const QJsonObject &u : batch.station.units(k)) {
                flash << u.value("flash").toObject().value("mac").toString();
                QCOMPARE(u.value("part_number").toString(), QStringLiteral("KV-R20-202605-001"));
                QCOMPARE(u.value("commands").toObject().value("0x31").toInt(), 1);  // written once
            }
            flash.sort();
            expected.sort();
            QCOMPARE(flash, expected);
            held << flash;
            QCOMPARE(QStringList(batch.station.tcp_frames_from(k).keys()), QStringList{slot_address(k)});
        }
        held.sort();
        QCOMPARE(held, macs_from(1, 6));
        for (const QString &line : log)
            QVERIFY2(QRegularExpression("^\\n*\\[工位 [1-3]\\] ").match(line).hasMatch(), qPrintable(line));
    }

    // A unit that refuses the write holds only its own slot: the other slots go on, and
    // once the operator has swapped it, its slot writes its next unit.
    void a_refused_write_holds_only_its_slot() {
        SlotsBatch batch(prefix_, 2, {"--slot-fault", "2:1:set-fails"});
        QVERIFY2(batch.station.problem.isEmpty(), qPrintable(batch.station.problem));
        BatchEngine &engine = batch.engine;
        QSignalSpy unit_ended(&engine, &BatchEngine::slot_unit_ended);
        QSignalSpy waiting(&engine, &BatchEngine::slot_waiting);
        QSignalSpy ended(&engine, &BatchEngine::ended);
        connect(&engine, &BatchEngine::slot_unit_ended, this, [&batch](int slot, bool ok) {
            if (slot == 2 && !ok)
                batch.station.key("next 2");  // the operator takes the failed unit off
        });

        QVERIFY(engine.start(slots_spec(6)));
        QVERIFY(ended.wait(120000));
        const BatchTotals totals = ended.first().at(0).value<BatchTotals>();
        QCOMPARE(outcome(totals), QStringLiteral("5 ok, 1 failed"));
        QCOMPARE(totals.slot_totals.at(0).ok, 2);
        QCOMPARE(totals.slot_totals.at(1).ok, 1);
        QCOMPARE(totals.slot_totals.at(1).fail, 1);
        QCOMPARE(totals.slot_totals.at(2).ok, 2);
        QCOMPARE(unit_ended.count(), 6);
        bool told_to_remove = false;
        for (const QList<QVariant> &a : waiting)
            told_to_remove = told_to_remove ||
                             (a.at(0).toInt() == 2 && a.at(1).toString().startsWith("请移除上一台设备"));
        QVERIFY(told_to_remove);

        const QList<LedgerRecord> rows = batch.ledger._read_all();
        QCOMPARE(rows.size(), 6);
        QCOMPARE(macs_of(rows), macs_from(1, 6));
        QCOMPARE(macs_of(rows, unit_status::WRITE_FAIL).size(), 1);
        verify_rows_match_places(rows);
        // Slot 2's first unit kept its factory MAC; its second got the batch's.
        const QList<QJsonObject> second = batch.station.units(2);
        QCOMPARE(second.size(), 2);
        QCOMPARE(second.at(0).value("flash").toObject().value("mac").toString(), QStringLiteral("00:1C:4B:10:00:01"));
        QVERIFY(macs_from(1, 6).contains(second.at(1).value("flash").toObject().value("mac").toString()));
    }

    // Abort while every slot writes a unit: each of those units is finished and recorded,
    // no slot takes another, the numbers after them are not used.
    void abort_with_every_slot_busy() {
        SlotsBatch batch(prefix_, 2, {"--fault", "1:delay=SET:2000"});
        QVERIFY2(batch.station.problem.isEmpty(), qPrintable(batch.station.problem));
        BatchEngine &engine = batch.engine;
        QSet<int> writing;
        connect(&engine, &BatchEngine::slot_progress, this, [&](int slot, int, int, const QString &text) {
            if (text.startsWith("Writing"))
                writing.insert(slot);
            if (writing.size() == kSlots)
                engine.abort();
        });
        QSignalSpy started(&engine, &BatchEngine::slot_unit_started);
        QSignalSpy ended(&engine, &BatchEngine::ended);

        QVERIFY(engine.start(slots_spec(6)));
        QVERIFY(ended.wait(120000));
        QCOMPARE(writing.size(), kSlots);
        QCOMPARE(started.count(), kSlots);
        const BatchTotals totals = ended.first().at(0).value<BatchTotals>();
        QCOMPARE(totals.ok, kSlots);
        QCOMPARE(totals.fail, 0);
        const QList<LedgerRecord> rows = batch.ledger._read_all();
        QCOMPARE(rows.size(), kSlots);
        QCOMPARE(macs_of(rows, unit_status::OK), macs_from(1, kSlots));
        for (int k = 1; k <= kSlots; ++k) {
            const QList<QJsonObject> units = batch.station.units(k);
            QVERIFY(macs_from(1, kSlots).contains(units.at(0).value("flash").toObject().value("mac").toString()));
            // The second unit of each slot never heard a write.
            if (units.size() > 1)
                QVERIFY(!units.at(1).value("commands").toObject().contains("0x31"));
        }
    }

    // A slot whose adapter goes down while its unit is being written: that unit is
    // recorded with its failure and the slot stops; the other slots write the rest.
    void a_slot_whose_adapter_goes_down() {
        SlotsBatch batch(prefix_, 3, {"--slot-fault", "2:1:delay=SET:3000"});
        QVERIFY2(batch.station.problem.isEmpty(), qPrintable(batch.station.problem));
        BatchEngine &engine = batch.engine;
        bool downed = false;
        connect(&engine, &BatchEngine::slot_progress, this, [&](int slot, int, int, const QString &text) {
            if (slot == 2 && text.startsWith("Writing") && !downed) {
                downed = vline::run("ip", {"link", "set", batch.station.adapter(2), "down"});
            }
        });
        QSignalSpy ended(&engine, &BatchEngine::ended);

        QVERIFY(engine.start(slots_spec(6)));
        QVERIFY(ended.wait(120000));
        QVERIFY(downed);
        const BatchTotals totals = ended.first().at(0).value<BatchTotals>();
        QCOMPARE(outcome(totals), QStringLiteral("5 ok, 1 failed"));
        QCOMPARE(totals.slot_totals.at(1).ok, 0);
        QCOMPARE(totals.slot_totals.at(1).fail, 1);
        QVERIFY(totals.slot_totals.at(1).halted());
        QCOMPARE(totals.slot_totals.at(0).ok + totals.slot_totals.at(2).ok, 5);

        const QList<LedgerRecord> rows = batch.ledger._read_all();
        QCOMPARE(rows.size(), 6);
        QCOMPARE(macs_of(rows), macs_from(1, 6));
        QCOMPARE(macs_of(rows, unit_status::OK).size(), 5);
        verify_rows_match_places(rows);
    }
};

QTEST_GUILESS_MAIN(TestSimulatorBatchSlots)
#include "test_simulator_batch_slots.moc"
