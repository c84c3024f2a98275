// The slot tiles on screen (offscreen): each tile's texts and colour follow the slot
// board, four tiles stand in one low row in the Provision tab's width, and the strip is
// hidden for a batch without slots.
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "window/slot_tiles.h"
#include "provisioning/slot_board.h"
#include "support/slot_events.h"

using namespace korvane;
using slot_events::play;

namespace {

QList<AdapterChoice> adapters(int count) {
    QList<AdapterChoice> list;
    for (int k = 0; k < count; ++k)
        list.push_back({QStringLiteral("以太网 %1").arg(k + 2), QStringLiteral("10.10.10.%1").arg(11 + k)});
    return list;
}

// The Provision tab's viewport is this wide in a 1400 x 800 window; the strip spans it.
constexpr int TAB_WIDTH = 995;
// Four tiles in one row stay this low: with the batch's line hidden while tiles show,
// they fit the room the Provision tab has below its panels at 1400 x 800.
constexpr int STRIP_HEIGHT_LIMIT = 80;

// The tiles in a window of the given width, as the tab holds them: a strip on top.
struct Shown {
    SlotBoard board;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SlotTiles *tiles = nullptr;

    explicit Shown(int width) {
        auto *layout = new QVBoxLayout(window.get());
        tiles = new SlotTiles(board);
        layout->addWidget(tiles);
        layout->addStretch();
        window->resize(width, 400);
        window->show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(window.get()); }
    QLabel *label(int slot, const char *name) const {
        QWidget *tile = tiles->tile(slot);
        return tile ? tile->findChild<QLabel *>(QString::fromLatin1(name)) : nullptr;
    }
};

// The tile's background as drawn: a pixel of its left margin, beside the slot number.
QString drawn_colour(QWidget *tile) {
    const QImage image = tile->grab().toImage();
    return image.pixelColor(4, image.height() / 2).name(QColor::HexRgb).toUpper();
}

}  // namespace

class TestSlotTiles : public QObject {
    Q_OBJECT
private slots:
    void texts_and_colours_follow_the_board_data();
    void texts_and_colours_follow_the_board();
    void long_texts_are_cut_not_widened();
    void four_in_one_low_row_data();
    void four_in_one_low_row();
    void hidden_without_slots();
};

void TestSlotTiles::texts_and_colours_follow_the_board_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("totals");
    QTest::addColumn<QString>("others");  // the state of the slots without events

    const QString waits = QStringLiteral("等待设备");

    const QString start = QStringLiteral("start|2|3|A-0003|02:4B:01:00:00:03");
    QTest::newRow("waiting") << QStringList{} << "等待设备"
                             << ""
                             << "#EEEEEE"
                             << "成功 0 / 失败 0" << waits;
    QTest::newRow("writing") << QStringList{start} << "正在写入第 3 台"
                             << "A-0003  02:4B:01:00:00:03"
                             << "#BBDEFB"
                             << "成功 0 / 失败 0" << waits;
    QTest::newRow("done") << QStringList{start, "row|2|A-0003|OK|02:4B:01:00:00:03"} << "完成"
                          << "A-0003  02:4B:01:00:00:03"
                          << "#C8E6C9"
                          << "成功 1 / 失败 0" << waits;
    QTest::newRow("warned") << QStringList{start, "row|2|A-0003|VERIFY_WARN|02:4B:01:00:00:03"} << "完成: VERIFY_WARN"
                            << "A-0003  02:4B:01:00:00:03"
                            << "#FFF9C4"
                            << "成功 1 / 失败 0" << waits;
    QTest::newRow("failed") << QStringList{start, "row|2|A-0003|WRITE_FAIL|(unchanged)", "fail|2|设备拒绝写入"}
                            << "失败: WRITE_FAIL"
                            << "A-0003  设备拒绝写入"
                            << "#FFCDD2"
                            << "成功 0 / 失败 1" << waits;
    QTest::newRow("remove") << QStringList{start, "fail|2|CONNECT_FAIL", "remove|2"} << "请移除上一台设备"
                            << "上一台 A-0003: CONNECT_FAIL"
                            << "#FFF9C4"
                            << "成功 0 / 失败 1" << waits;
    QTest::newRow("next") << QStringList{start, "row|2|A-0003|OK|", "wait|2|请更换下一台设备"} << "请更换下一台设备"
                          << "上一台 A-0003: OK"
                          << "#EEEEEE"
                          << "成功 1 / 失败 0" << waits;
    QTest::newRow("ended") << QStringList{start, "end"} << "已结束"
                           << ""
                           << "#EEEEEE"
                           << "成功 0 / 失败 0"
                           << "已结束";
}

void TestSlotTiles::texts_and_colours_follow_the_board() {
    QFETCH(QStringList, events);
    QFETCH(QString, state);
    QFETCH(QString, detail);
    QFETCH(QString, colour);
    QFETCH(QString, totals);
    QFETCH(QString, others);

    Shown shown(TAB_WIDTH);
    QVERIFY(shown.exposed());
    shown.board.begin(adapters(3));
    QCOMPARE(shown.tiles->tile_count(), 3);
    play(shown.board, events);
    if (QTest::currentTestFailed())
        return;

    // Slot 2 shows what the board says; its neighbours what they were told.
    QCOMPARE(shown.label(2, "slot_number")->text(), QStringLiteral("2"));
    QCOMPARE(shown.label(2, "slot_state")->text(), state);
    QCOMPARE(shown.label(2, "slot_detail")->text(), detail);
    QCOMPARE(shown.label(2, "slot_adapter")->text(), QStringLiteral("10.10.10.12 · 以太网 3"));
    QCOMPARE(shown.label(2, "slot_totals")->text(), totals);
    QCOMPARE(drawn_colour(shown.tiles->tile(2)), colour);
    for (int other : {1, 3}) {
        QCOMPARE(shown.label(other, "slot_number")->text(), QString::number(other));
        QCOMPARE(shown.label(other, "slot_state")->text(), others);
        QCOMPARE(drawn_colour(shown.tiles->tile(other)), QStringLiteral("#EEEEEE"));
    }
}

void TestSlotTiles::long_texts_are_cut_not_widened() {
    Shown shown(TAB_WIDTH);
    QVERIFY(shown.exposed());
    shown.board.begin(adapters(4));
    QTRY_VERIFY_WITH_TIMEOUT(shown.tiles->tile(4) && shown.tiles->tile(4)->width() > 0, 30000);
    const QSize before = shown.tiles->tile(1)->size();

    const QString why = QStringLiteral(
        "设备 A-0001 在写入步骤无应答（超时 3 秒），已记录为 WRITE_FAIL；该设备可能已持有 "
        "MAC 02:4B:01:00:00:01 和 IP 10.10.10.101，请检查");
    shown.board.unit_started(1, 1, QStringLiteral("A-0001"), QStringLiteral("02:4B:01:00:00:01"));
    shown.board.unit_failed(1, why);
    QCoreApplication::processEvents();

    QCOMPARE(shown.tiles->tile(1)->size(), before);
    QLabel *detail = shown.label(1, "slot_detail");
    QVERIFY2(detail->text().endsWith(QChar(0x2026)), qPrintable(detail->text()));
    QVERIFY(detail->text().startsWith(QStringLiteral("A-0001  设备 A-0001")));
    QCOMPARE(detail->toolTip(), QStringLiteral("A-0001  ") + why);
    QVERIFY(detail->fontMetrics().horizontalAdvance(detail->text()) <= detail->contentsRect().width());
}

void TestSlotTiles::four_in_one_low_row_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("rows");
    QTest::newRow("1 slot") << 1 << TAB_WIDTH << 1;
    QTest::newRow("2 slots") << 2 << TAB_WIDTH << 1;
    QTest::newRow("4 slots") << 4 << TAB_WIDTH << 1;
    QTest::newRow("4 slots, a narrower window") << 4 << 700 << 1;
    QTest::newRow("5 slots") << 5 << TAB_WIDTH << 2;
    QTest::newRow("8 slots") << 8 << TAB_WIDTH << 2;
}

void TestSlotTiles::four_in_one_low_row() {
    QFETCH(int, count);
    QFETCH(int, width);
    QFETCH(int, rows);
    Shown shown(width);
    QVERIFY(shown.exposed());
    shown.board.begin(adapters(count));
    // Texts of every length in the tiles: the strip's height does not depend on them.
    for (int k = 1; k <= count; ++k)
        shown.board.unit_started(k, k, QStringLiteral("A-000%1").arg(k), QStringLiteral("02:4B:01:00:00:0%1").arg(k));
    QTRY_VERIFY_WITH_TIMEOUT(shown.tiles->tile(count)->isVisible() && shown.tiles->tile(count)->width() > 0, 30000);

    const int tile_height = shown.tiles->tile(1)->height();
    QVERIFY2(tile_height > 0, qPrintable(QString::number(tile_height)));
    QList<int> tops;
    for (int k = 1; k <= count; ++k) {
        QWidget *tile = shown.tiles->tile(k);
        const QRect where(tile->mapTo(shown.window.get(), QPoint(0, 0)), tile->size());
        QVERIFY2(shown.window->rect().contains(where), qPrintable(QStringLiteral("tile %1 outside").arg(k)));
        QCOMPARE(tile->height(), tile_height);
        // Equal widths: a quarter of the strip each (less the gaps), whatever their texts.
        QVERIFY2(qAbs(tile->width() - shown.tiles->tile(1)->width()) <= 1, qPrintable(QString::number(k)));
        QVERIFY2(tile->width() >= (shown.tiles->width() - 3 * 6) / SlotTiles::COLUMNS - 1,
                 qPrintable(QStringLiteral("tile %1: %2 px").arg(k).arg(tile->width())));
        if (!tops.contains(where.y()))
            tops << where.y();
        // The state line is readable from a step away: larger than the text around it.
        QVERIFY(shown.label(k, "slot_state")->fontInfo().pixelSize() >
                shown.label(k, "slot_detail")->fontInfo().pixelSize());
        QVERIFY(shown.label(k, "slot_number")->fontInfo().pixelSize() >
                shown.label(k, "slot_state")->fontInfo().pixelSize());
    }
    QCOMPARE(tops.size(), rows);
    if (rows == 1) {
        QVERIFY2(shown.tiles->height() <= STRIP_HEIGHT_LIMIT,
                 qPrintable(QStringLiteral("%1 px high").arg(shown.tiles->height())));
    }
}

void TestSlotTiles::hidden_without_slots() {
    Shown shown(TAB_WIDTH);
    QVERIFY(shown.exposed());
    // No batch yet, and a batch without slots: no strip, no room taken.
    QVERIFY(!shown.tiles->isVisible());
    QCOMPARE(shown.tiles->tile_count(), 0);
    QCOMPARE(shown.tiles->tile(1), nullptr);

    shown.board.begin(adapters(3));
    QVERIFY(shown.tiles->isVisible());
    QCOMPARE(shown.tiles->tile_count(), 3);
    QCOMPARE(shown.tiles->tile(4), nullptr);

    shown.board.begin({});
    QVERIFY(!shown.tiles->isVisible());
    QCOMPARE(shown.tiles->tile_count(), 0);
    // A board's later events for slots it no longer holds change nothing on screen.
    shown.board.unit_started(1, 1, QStringLiteral("A-0001"), QString());
    QCOMPARE(shown.tiles->tile_count(), 0);
}

QTEST_MAIN(TestSlotTiles)
#include "test_slot_tiles.moc"
