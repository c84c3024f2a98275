// The slots of a batch as their tiles show them: what each slot does after a sequence of
// the batch's events, and the totals per slot and overall, each unit counted once.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "provisioning/batch_engine.h"
#include "provisioning/batch_front_end.h"
#include "provisioning/slot_board.h"
#include "support/hands_free_order.h"
#include "support/slot_events.h"

using namespace korvane;
using slot_events::play;

Q_DECLARE_METATYPE(SlotPhase)

namespace {

const QList<AdapterChoice> THREE_ADAPTERS{{QStringLiteral("以太网 2"), QStringLiteral("10.10.10.11")},
                                          {QStringLiteral("以太网 3"), QStringLiteral("10.10.10.12")},
                                          {QStringLiteral("以太网 4"), QStringLiteral("10.10.10.13")}};

const char MAC3[] = "02:4B:01:00:00:03";

}  // namespace

class TestSlotBoard : public QObject {
    Q_OBJECT
private slots:
    void events_to_states_and_totals_data();
    void events_to_states_and_totals();
    void begin_names_each_slot_and_starts_afresh();
    void a_batch_without_slots_has_no_board();
    void totals_for_the_end_box();
    void follows_an_engines_slot_signals();
};

void TestSlotBoard::events_to_states_and_totals_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("slot");  // the slot whose view is checked
    QTest::addColumn<SlotPhase>("phase");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("slot_ok");
    QTest::addColumn<int>("slot_fail");
    QTest::addColumn<int>("all_ok");
    QTest::addColumn<int>("all_fail");
    QTest::addColumn<int>("changes");  // slot_changed signals, all slots

    const QString start3 = QStringLiteral("start|1|3|A-0003|") + MAC3;
    const QString ok3 = QStringLiteral("row|1|A-0003|OK|") + MAC3;

    QTest::newRow("before any event") << QStringList{} << 1 << SlotPhase::Waiting << "等待设备"
                                      << "" << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("writing a unit") << QStringList{start3} << 1 << SlotPhase::Writing << "正在写入第 3 台"
                                    << "A-0003  02:4B:01:00:00:03" << 0 << 0 << 0 << 0 << 1;
    QTest::newRow("writing without a MAC")
        << QStringList{"start|2|1|A-0001|"} << 2 << SlotPhase::Writing << "正在写入第 1 台"
        << "A-0001" << 0 << 0 << 0 << 0 << 1;
    QTest::newRow("done with its MAC") << QStringList{start3, ok3} << 1 << SlotPhase::Done << "完成"
                                       << "A-0003  02:4B:01:00:00:03" << 1 << 0 << 1 << 0 << 2;
    QTest::newRow("a warning is a success") << QStringList{start3, QStringLiteral("row|1|A-0003|VERIFY_WARN|") + MAC3}
                                            << 1 << SlotPhase::Warned << "完成: VERIFY_WARN"
                                            << "A-0003  02:4B:01:00:00:03" << 1 << 0 << 1 << 0 << 2;
    QTest::newRow("failed row, then why: one failure")
        << QStringList{start3, "row|1|A-0003|WRITE_FAIL|(unchanged)", "fail|1|设备拒绝写入"} << 1 << SlotPhase::Failed
        << "失败: WRITE_FAIL"
        << "A-0003  设备拒绝写入" << 0 << 1 << 0 << 1 << 3;
    QTest::newRow("why, then the failed row: one failure, the reason kept")
        << QStringList{start3, "fail|1|设备拒绝写入", "row|1|A-0003|WRITE_FAIL|(unchanged)"} << 1 << SlotPhase::Failed
        << "失败: WRITE_FAIL"
        << "A-0003  设备拒绝写入" << 0 << 1 << 0 << 1 << 3;
    QTest::newRow("failed without a row, a status word")
        << QStringList{start3, "fail|1|CONNECT_FAIL"} << 1 << SlotPhase::Failed << "失败: CONNECT_FAIL"
        << "A-0003  02:4B:01:00:00:03" << 0 << 1 << 0 << 1 << 2;
    QTest::newRow("recorded OK, then failed: a failure only")
        << QStringList{start3, ok3, "fail|1|台账无法记录：\n\n磁盘已满"} << 1 << SlotPhase::Failed << "失败"
        << "A-0003  台账无法记录： 磁盘已满" << 0 << 1 << 0 << 1 << 3;
    QTest::newRow("remove after a failure names it")
        << QStringList{start3, "row|1|A-0003|DISCOVER_FAIL|(unchanged)", "remove|1"} << 1 << SlotPhase::Remove
        << "请移除上一台设备"
        << "上一台 A-0003: DISCOVER_FAIL" << 0 << 1 << 0 << 1 << 3;
    QTest::newRow("waiting names the last unit's outcome") << QStringList{start3, ok3, "wait|1|请更换下一台设备 (4/10)"}
                                                           << 1 << SlotPhase::Waiting << "请更换下一台设备 (4/10)"
                                                           << "上一台 A-0003: OK" << 1 << 0 << 1 << 0 << 3;
    QTest::newRow("waiting without a text") << QStringList{"wait|3|"} << 3 << SlotPhase::Waiting << "等待设备"
                                            << "" << 0 << 0 << 0 << 0 << 1;
    QTest::newRow("units one after another in one slot")
        << QStringList{"start|1|1|A-0001|02:4B:01:00:00:01", "row|1|A-0001|OK|02:4B:01:00:00:01",         "wait|1|",
                       "start|1|4|A-0004|02:4B:01:00:00:04", "row|1|A-0004|WRITE_FAIL|02:4B:01:00:00:04", "remove|1",
                       "start|1|7|A-0007|02:4B:01:00:00:07", "row|1|A-0007|OK|02:4B:01:00:00:07"}
        << 1 << SlotPhase::Done << "完成"
        << "A-0007  02:4B:01:00:00:07" << 2 << 1 << 2 << 1 << 8;
    QTest::newRow("rows without starts are units of their own")
        << QStringList{"row|2|A-0001|OK|02:4B:01:00:00:01", "row|2|A-0002|OK|02:4B:01:00:00:02"} << 2 << SlotPhase::Done
        << "完成"
        << "A-0002  02:4B:01:00:00:02" << 2 << 0 << 2 << 0 << 2;
    QTest::newRow("the same row twice is one unit")
        << QStringList{"row|2|A-0001|OK|02:4B:01:00:00:01", "row|2|A-0001|OK|02:4B:01:00:00:01"} << 2 << SlotPhase::Done
        << "完成"
        << "A-0001  02:4B:01:00:00:01" << 1 << 0 << 1 << 0 << 2;
    QTest::newRow("slots count apart") << QStringList{"start|1|1|A-0001|",        "start|2|2|A-0002|",
                                                      "start|3|3|A-0003|",        "row|3|A-0003|OK|",
                                                      "row|2|A-0002|SUBNET_ERR|", "row|1|A-0001|OK|"}
                                       << 2 << SlotPhase::Failed << "失败: SUBNET_ERR"
                                       << "A-0002" << 0 << 1 << 2 << 1 << 6;
    QTest::newRow("unknown slots are ignored")
        << QStringList{"start|0|1|A-0001|", "start|4|1|A-0001|", "row|-1|A-0001|OK|",
                       "fail|9|x",          "wait|4|x",          "remove|0"}
        << 1 << SlotPhase::Waiting << "等待设备"
        << "" << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("end: a writing slot says so")
        << QStringList{start3, "start|2|4|A-0004|", "row|2|A-0004|OK|", "end"} << 1 << SlotPhase::Ended << "已结束"
        << "" << 0 << 0 << 1 << 0 << 5;
    QTest::newRow("end: an outcome stays")
        << QStringList{start3, "start|2|4|A-0004|", "row|2|A-0004|OK|", "end"} << 2 << SlotPhase::Done << "完成"
        << "A-0004" << 1 << 0 << 1 << 0 << 5;
    QTest::newRow("end: a waiting slot keeps its last unit in view")
        << QStringList{start3, ok3, "wait|1|请更换下一台设备", "end"} << 1 << SlotPhase::Ended << "已结束"
        << "上一台 A-0003: OK" << 1 << 0 << 1 << 0 << 6;
}

void TestSlotBoard::events_to_states_and_totals() {
    QFETCH(QStringList, events);
    QFETCH(int, slot);
    QFETCH(SlotPhase, phase);
    QFETCH(QString, state);
    QFETCH(QString, detail);
    QFETCH(int, slot_ok);
    QFETCH(int, slot_fail);
    QFETCH(int, all_ok);
    QFETCH(int, all_fail);
    QFETCH(int, changes);

    SlotBoard board;
    board.begin(THREE_ADAPTERS);
    QSignalSpy changed(&board, &SlotBoard::slot_changed);
    QSignalSpy renewed(&board, &SlotBoard::slots_changed);
    play(board, events);
    if (QTest::currentTestFailed())
        return;

    const SlotView &view = board.slot_view(slot);
    QCOMPARE(view.number, slot);
    QCOMPARE(view.adapter, THREE_ADAPTERS.at(slot - 1));
    QCOMPARE(view.phase, phase);
    QCOMPARE(view.state, state);
    QCOMPARE(view.detail, detail);
    QCOMPARE(view.totals.ok, slot_ok);
    QCOMPARE(view.totals.fail, slot_fail);
    QCOMPARE(board.totals().ok, all_ok);
    QCOMPARE(board.totals().fail, all_fail);
    QCOMPARE(changed.count(), changes);
    QCOMPARE(renewed.count(), 0);
    // Each change names a slot the board holds.
    for (const QList<QVariant> &arguments : changed) {
        const int number = arguments.at(0).toInt();
        QVERIFY2(number >= 1 && number <= board.slot_count(), qPrintable(QString::number(number)));
    }
}

void TestSlotBoard::begin_names_each_slot_and_starts_afresh() {
    SlotBoard board;
    board.begin(THREE_ADAPTERS);
    play(board, {"start|1|1|A-0001|", "row|1|A-0001|OK|", "start|2|2|A-0002|", "fail|2|CONNECT_FAIL"});
    QCOMPARE(board.totals(), (SlotTally{1, 1}));

    // The next batch, on two adapters: new slots, nothing carried over.
    QSignalSpy renewed(&board, &SlotBoard::slots_changed);
    QSignalSpy changed(&board, &SlotBoard::slot_changed);
    const QList<AdapterChoice> two{THREE_ADAPTERS.at(2), THREE_ADAPTERS.at(0)};
    board.begin(two);
    QCOMPARE(renewed.count(), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(board.slot_count(), 2);
    for (int number = 1; number <= 2; ++number) {
        const SlotView &view = board.slot_view(number);
        QCOMPARE(view.number, number);
        QCOMPARE(view.adapter, two.at(number - 1));
        QCOMPARE(view.phase, SlotPhase::Waiting);
        QCOMPARE(view.state, QStringLiteral("等待设备"));
        QCOMPARE(view.detail, QString());
        QCOMPARE(view.totals, SlotTally{});
    }
    QCOMPARE(board.totals(), SlotTally{});

    // Its events reach the slot they name, and only that one.
    board.unit_started(2, 1, QStringLiteral("B-0001"), QString());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 2);
    QCOMPARE(board.slot_view(2).phase, SlotPhase::Writing);
    QCOMPARE(board.slot_view(1).phase, SlotPhase::Waiting);
}

void TestSlotBoard::a_batch_without_slots_has_no_board() {
    SlotBoard board;
    QCOMPARE(board.slot_count(), 0);
    board.begin(THREE_ADAPTERS);
    QSignalSpy renewed(&board, &SlotBoard::slots_changed);
    QSignalSpy changed(&board, &SlotBoard::slot_changed);
    board.begin({});
    QCOMPARE(renewed.count(), 1);
    QCOMPARE(board.slot_count(), 0);
    play(board, {"start|1|1|A-0001|", "row|1|A-0001|OK|", "end"});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(board.totals(), SlotTally{});
    QCOMPARE(board.totals_lines(), QStringList{});
}

void TestSlotBoard::totals_for_the_end_box() {
    SlotBoard board;
    QList<AdapterChoice> adapters = THREE_ADAPTERS;
    adapters[1].name.clear();  // an adapter the system gave no name
    board.begin(adapters);
    play(board, {"row|1|A-0001|OK|", "row|2|A-0002|OK|", "row|1|A-0003|VERIFY_WARN|", "row|3|A-0004|READ_FAIL|",
                 "row|1|A-0005|CONNECT_FAIL|", "row|2|A-0006|OK|"});
    const QStringList expected{
        QStringLiteral("工位 1 (以太网 2, 10.10.10.11): 成功 2, 失败 1"),
        QStringLiteral("工位 2 (10.10.10.12): 成功 2, 失败 0"),
        QStringLiteral("工位 3 (以太网 4, 10.10.10.13): 成功 0, 失败 1"),
        QStringLiteral("合计: 成功 4, 失败 2"),
    };
    QCOMPARE(board.totals_lines(), expected);
    QCOMPARE(board.totals().finished(), 6);
}

namespace {

// The engine's questions: the ledger is never ready, so a start only records its order.
class NoLedger : public BatchFrontEnd {
public:
    bool ledger_ready() override { return false; }
    MacLedger &ledger() override { return ledger_; }
    QString part_number(int) override { return QString(); }
    bool confirm(const BatchConfirmInput &) override { return false; }
    bool shares_numbers() const override { return false; }
    void reserve(int, const QList<qint64> &, std::function<void()>, std::function<void()>) override {}
    void release_unused(int, const QList<qint64> &) override {}

private:
    QTemporaryDir dir_;
    MacLedger ledger_{dir_.filePath(QStringLiteral("mac_ledger.csv"))};
};

}  // namespace

// What a batch engine tells of its slots, as the board shows it: the batch's slots at
// its start, each unit's code and MAC from the order as it is taken, the waiting and
// removal texts short enough for a tile, two new units' notice, a slot that stopped.
void TestSlotBoard::follows_an_engines_slot_signals() {
    NoLedger front_end;
    BatchEngine engine(front_end);
    BatchOrder order = hands_free_order(7, 3, QStringList{QStringLiteral("192.0.2.11"), QStringLiteral("192.0.2.12")});
    // Refused (no such adapters here): the order is kept, nothing runs.
    QVERIFY(!engine.start(order));
    SlotBoard board;
    board.follow(engine);

    emit engine.started();
    QCOMPARE(board.slot_count(), 2);
    QCOMPARE(board.slot_view(2).adapter.address, QStringLiteral("192.0.2.12"));
    emit engine.slot_waiting(1, QStringLiteral("请更换下一台设备 (1/3)"));
    QCOMPARE(board.slot_view(1).state, QStringLiteral("请更换下一台设备"));
    emit engine.slot_unit_started(2, 1);  // the batch's second number, 8
    QCOMPARE(board.slot_view(2).phase, SlotPhase::Writing);
    QCOMPARE(board.slot_view(2).state, QStringLiteral("正在写入第 2 台"));
    QCOMPARE(board.slot_view(2).detail, QStringLiteral("A-0008  02:4B:01:00:00:08"));
    LedgerRecord row{{QStringLiteral("内部编号"), QStringLiteral("A-0008")},
                     {QStringLiteral("MAC"), QStringLiteral("02:4B:01:00:00:08")},
                     {QStringLiteral("状态"), QStringLiteral("WRITE_FAIL")}};
    emit engine.slot_unit_recorded(2, row);
    QCOMPARE(board.slot_view(2).state, QStringLiteral("失败: WRITE_FAIL"));
    emit engine.slot_waiting(2, QStringLiteral("请移除上一台设备，再更换下一台设备 (3/3)"));
    QCOMPARE(board.slot_view(2).phase, SlotPhase::Remove);
    QCOMPARE(board.slot_view(2).state, QStringLiteral("请移除上一台设备"));
    emit engine.slot_notice(1, QStringLiteral("发现多台未写入设备，请只保留一台上电"));
    QCOMPARE(board.slot_view(1).phase, SlotPhase::Remove);
    QCOMPARE(board.slot_view(1).state, QStringLiteral("请只保留一台上电"));
    QCOMPARE(board.slot_view(1).detail, QStringLiteral("发现多台未写入设备"));
    SlotTotals stopped;
    stopped.fail = 1;
    stopped.halt_reason = QStringLiteral("设备无响应");
    emit engine.slot_ended(2, stopped);
    QCOMPARE(board.slot_view(2).state, QStringLiteral("工位已停止"));
    QCOMPARE(board.slot_view(2).detail, QStringLiteral("设备无响应"));
    QCOMPARE(board.totals(), (SlotTally{0, 1}));
    // A batch without slots: the board is empty again.
    order.slot_addresses.clear();
    QVERIFY(!engine.start(order));
    emit engine.started();
    QCOMPARE(board.slot_count(), 0);
}

QTEST_GUILESS_MAIN(TestSlotBoard)
#include "test_slot_board.moc"
