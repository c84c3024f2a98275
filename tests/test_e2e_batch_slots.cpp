// The window's batch of slots on namespaced segments: scripts/virtual_line.sh --slots N
// makes the station's namespace with N adapters (10.10.10.11, .12, ...), each a segment of
// its own with a line of units at 10.10.10.100 (the same factory MACs in every slot). The
// test enters the station's namespace and runs the real window there: "工位" offers the
// station's adapters, the ticked ones are the batch's slots, a tile per slot follows its
// units, each label's log line names its slot and the end box gives each slot's totals;
// a prompted batch with slots is refused; at 1400 x 800 the choice of four adapters and
// four slots' tiles leave the Provision tab's buttons, progress and check boxes in view. What each segment's units
// received and hold and the ledger's rows say what the batch did. Needs root and
// `ip netns`; skipped otherwise. (enters-linux-namespaces: not built for Windows.)

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "device_io/socket.h"
#include "provisioning/slot_board.h"
#include "records/unit_status.h"
#include "support/batch_rig.h"
#include "support/discovery_responder.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/save_dialog.h"
#include "support/slot_station.h"
#include "support/unit_mac.h"
#include "support/virtual_line_run.h"
#include "support/waits.h"
#include "window/production_tool.h"
#include "window/slot_chooser.h"
#include "window/slot_tiles.h"

using namespace korvane;
using slotstation::slot_address;
using slotstation::Station;

namespace {

// The window in the station's namespace (made after the station, so that it lives there
// and goes first).
struct SlotWindow {
    QTemporaryDir dir;
    std::unique_ptr<ProductionTool> window;
    ProductionToolProbe probe;

    SlotWindow() : window(std::make_unique<ProductionTool>(dir.path())), probe(*window) {
        window->show();
        WorkerTimings t = fast_timings();
        t.io_timeout_ms = 5000;  // the slow answers of these tests' units come within it
        probe.set_worker_timings(t);
    }
    ~SlotWindow() { window.reset(); }

    QString ledger_path() const { return dir.filePath(QStringLiteral("mac_ledger.csv")); }
    SlotChooser *chooser() const { return window->findChild<SlotChooser *>(); }
    SlotTiles *tiles() const { return window->findChild<SlotTiles *>(); }
    SlotBoard *board() const { return window->findChild<SlotBoard *>(); }
    QList<QCheckBox *> slot_boxes() const {
        return chooser()->findChildren<QCheckBox *>(QStringLiteral("slot_choice"));
    }
    // The whole text of a label of slot k's tile (a long one is cut on screen).
    QString tile_text(int k, const char *label) const {
        auto *found = tiles()->tile(k)->findChild<QLabel *>(QString::fromLatin1(label));
        if (!found)
            return QString();
        return found->toolTip().isEmpty() ? found->text() : found->toolTip();
    }
    // Ticks the adapters of slots 1..n once the chooser offers the station's adapters.
    bool tick_slots(int n) const {
        if (!QTest::qWaitFor([&] { return slot_boxes().size() == n; }, waits::EVENT_MS))
            return false;
        for (int k = 1; k <= n; ++k) {
            QCheckBox *box = slot_boxes().at(k - 1);
            if (box->property("address").toString() != slot_address(k))
                return false;
            box->setChecked(true);
        }
        return true;
    }
    // The batch panel as a batch of slots needs it: MACs and IPs assigned, hands-free.
    void fill(int first_sn, int count) const {
        probe.conn_ip()->setText(QStringLiteral("10.10.10.100"));
        probe.batch_start_sn()->setValue(first_sn);
        probe.batch_count()->setValue(count);
        probe.batch_assign_mac()->setChecked(true);
        probe.batch_model()->setText(QStringLiteral("01"));
        probe.batch_assign_ip()->setChecked(true);
        probe.batch_base_ip()->setText(QStringLiteral("10.10.10.101"));
        probe.hands_free()->hands_free_box()->setChecked(true);
    }
};

// A second new unit on slot k's segment, beside the line's own: its discovery answer,
// sent from 10.10.10.150 on that segment to the station's address on the slot every
// 100 ms, so that each of the slot's listening rounds hears it. The socket is made in
// the segment's namespace (the calling thread enters it for a moment).
class SecondUnit {
public:
    static constexpr const char *ADDRESS = "10.10.10.150";
    static constexpr const char *MAC = "00:1C:4B:10:00:09";

    SecondUnit(const QString &prefix, int k) : device_(QStringLiteral("%1l%2").arg(prefix).arg(k)) {
        name_space_ = prefix + QStringLiteral("u%1").arg(k);
        if (!vline::run("ip",
                        {"-n", name_space_, "addr", "add", QStringLiteral("%1/24").arg(ADDRESS), "dev", device_})) {
            problem = QStringLiteral("cannot add %1 on %2").arg(ADDRESS, device_);
            return;
        }
        const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int segment = ::open(QFile::encodeName("/run/netns/" + name_space_).constData(), O_RDONLY | O_CLOEXEC);
        if (own >= 0 && segment >= 0 && ::setns(segment, CLONE_NEWNET) == 0) {
            socket_ = net::Socket::udp();
            if (!socket_.bind(5001, ADDRESS))
                problem = QStringLiteral("cannot bind %1:5001").arg(ADDRESS);
            ::setns(own, CLONE_NEWNET);
        } else {
            problem = QStringLiteral("cannot enter %1").arg(name_space_);
        }
        for (int fd : {own, segment})
            if (fd >= 0)
                ::close(fd);
        UnitAnswer answer = numbered_unit(9);
        const quint8 ip[4] = {10, 10, 10, 150};
        const quint8 mac[6] = {0x00, 0x1C, 0x4B, 0x10, 0x00, 0x09};
        std::copy(std::begin(ip), std::end(ip), answer.ip);
        std::copy(std::begin(mac), std::end(mac), answer.mac);
        datagram_ = build_discovery_answer(answer);
        to_ = slot_address(k).toStdString();
        if (!problem.isEmpty())
            return;
        // Its answers come from a thread of its own, every 20 ms: a round of the slot's
        // discovery listens a few hundred milliseconds, and an answer paced by the test's
        // GUI thread (busy with the window) could miss a round on a loaded machine, which
        // would make the pair come and go.
        sender_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stopped_) {
                socket_.send_to(datagram_.constData(), static_cast<std::size_t>(datagram_.size()), to_, 8082);
                wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopped_; });
            }
        });
    }
    ~SecondUnit() { stop(); }
    // The second unit is taken off the bench: nothing more is sent once this returns.
    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (sender_.joinable())
            sender_.join();
    }

    QString problem;

private:
    QString device_;
    QString name_space_;
    net::Socket socket_;
    QByteArray datagram_;
    std::string to_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread sender_;
};

// The Provision tab once its layouts have settled (over a few rounds of events): empty
// when it does not scroll and every widget of `needed` is shown whole inside it, else
// what is wrong.
QString tab_problem(QScrollArea *scroll, const QList<QWidget *> &needed) {
    (void)QTest::qWaitFor(
        [&] {
            return scroll->widget()->height() >= scroll->widget()->minimumSizeHint().height() &&
                   scroll->verticalScrollBar()->maximum() == 0 && scroll->horizontalScrollBar()->maximum() == 0;
        },
        waits::EVENT_MS);
    if (scroll->verticalScrollBar()->maximum() != 0 || scroll->horizontalScrollBar()->maximum() != 0)
        return QStringLiteral("the tab scrolls %1 px down, %2 px across")
            .arg(scroll->verticalScrollBar()->maximum())
            .arg(scroll->horizontalScrollBar()->maximum());
    const QRect viewport = scroll->viewport()->rect();
    for (QWidget *widget : needed) {
        const QString name = widget->objectName().isEmpty() ? widget->property("address").toString()
                                                            : widget->objectName();
        if (!widget->isVisible())
            return QStringLiteral("%1 hidden").arg(name);
        const QRect where(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        if (!viewport.contains(where))
            return QStringLiteral("%1 at %2,%3 %4x%5 outside %6x%7")
                .arg(name)
                .arg(where.x())
                .arg(where.y())
                .arg(where.width())
                .arg(where.height())
                .arg(viewport.width())
                .arg(viewport.height());
    }
    return QString();
}

QString code_of(int sn) { return QStringLiteral("A-%1").arg(sn, 4, 10, QLatin1Char('0')); }

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// One change of a slot's tile, as the board told it.
struct TileChange {
    int slot;
    SlotPhase phase;
    QString state;
    QString detail;
};

}  // namespace

class TestE2eBatchSlots : public QObject {
    Q_OBJECT

    QString prefix_;

private slots:
    void initTestCase() {
        qRegisterMetaType<LedgerRecord>("LedgerRecord");
        prefix_ = vline::namespace_prefix("kvw");
        const QString why = vline::unavailable(prefix_);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    // Two slots of two units each, the same factory MACs in both: "工位" offers the two
    // adapters with their names; a prompted batch with them is refused before anything
    // is sent; hands-free, each slot writes its own units through its own adapter, a
    // tile per slot shows each unit being written and done, each label's line names its
    // slot, and the end box lists each slot's totals after the batch's.
    void two_slots_in_the_window() {
        Station station(prefix_, 2, {"-n", "2", "--reboot-ms", "300", "--swap-after", "200-400"});
        QVERIFY2(station.problem.isEmpty(), qPrintable(station.problem));
        SlotWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get(), waits::EVENT_MS));
        QVERIFY(w.tick_slots(2));
        QVERIFY(w.chooser()->isVisible());
        for (int k = 1; k <= 2; ++k)
            QCOMPARE(w.slot_boxes().at(k - 1)->toolTip(),
                     QStringLiteral("%1 (%2)").arg(slot_address(k), station.adapter(k)));
        QVERIFY(!w.tiles()->isVisible());
        w.fill(1, 4);

        // Prompted: refused, no box, no unit spoken to.
        w.probe.hands_free()->hands_free_box()->setChecked(false);
        {
            ModalAnswerer none;
            QTest::mouseClick(w.probe.btn_batch(), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(log_count(w.probe.log_text(),
                                                QStringLiteral("多工位批量需要自动接续（分配 MAC 或 IP）")),
                                      1, waits::EVENT_MS);
            QCOMPARE(none.seen().size(), 0);
            QVERIFY(!w.probe.batch_running());
            QVERIFY(!w.tiles()->isVisible());
        }
        for (int k = 1; k <= 2; ++k)
            QVERIFY(station.tcp_frames_from(k).isEmpty());

        // Hands-free, with a label for each unit.
        w.probe.hands_free()->hands_free_box()->setChecked(true);
        w.probe.batch_print_labels()->setChecked(true);
        const QString pdf = w.dir.filePath(QStringLiteral("labels.pdf"));
        SaveDialogAnswer save(pdf);
        QList<TileChange> changes;
        connect(w.board(), &SlotBoard::slot_changed, this, [&](int k) {
            const SlotView &view = w.board()->slot_view(k);
            changes << TileChange{k, view.phase, view.state, view.detail};
        });
        bool tiles_while_running = false;
        bool lines_while_running = true;
        connect(w.board(), &SlotBoard::slot_changed, this, [&] {
            if (!w.probe.batch_running())
                return;
            tiles_while_running = w.tiles()->isVisible() && w.tiles()->tile_count() == 2;
            lines_while_running = w.probe.progress_label()->isVisible() || w.chooser()->isVisible() ||
                                  w.probe.hands_free()->wait_line()->isVisible();
        });
        // The tiles' last states, read while the end box is open (closing it puts them away).
        bool tiles_at_end = false;
        QStringList tile_texts_at_end;
        const auto read_tiles = [&] {
            tiles_at_end = w.tiles()->isVisible() && w.tiles()->tile_count() == 2;
            for (int k = 1; k <= 2; ++k) {
                for (const char *name : {"slot_number", "slot_totals", "slot_adapter", "slot_state", "slot_detail"})
                    tile_texts_at_end << w.tile_text(k, name);
            }
        };
        ModalAnswerer boxes(
            QList<ModalAnswerer::Step>{ModalAnswerer::click(QStringLiteral("PDF 文件…")),
                                       ModalAnswerer::click(QMessageBox::Yes),
                                       ModalAnswerer::after(read_tiles, ModalAnswerer::click(QMessageBox::Ok))});
        QTest::mouseClick(w.probe.btn_batch(), Qt::LeftButton);
        QVERIFY2(boxes.wait_answered(3, 120000), qPrintable(log_texts(w.probe.log_text()).join('\n')));
        QCOMPARE(boxes.unexpected(), 0);
        QCOMPARE(boxes.seen().at(1).title, QStringLiteral("确认批量"));
        // The confirmation names the slots, and one unit at a time is per slot.
        const QStringList confirm_lines = boxes.seen().at(1).text.split(QLatin1Char('\n'));
        QVERIFY2(confirm_lines.contains(QStringLiteral("工位: 2 个（%1, %2）").arg(slot_address(1), slot_address(2))),
                 qPrintable(boxes.seen().at(1).text));
        QCOMPARE(confirm_lines.last(), QStringLiteral("注意：每个工位每次只上电一台设备！"));
        QCOMPARE(boxes.seen().at(2).title, QStringLiteral("批量完成"));
        QCOMPARE(boxes.seen().at(2).text,
                 QStringLiteral("成功: 4\n失败: 0\n\n[工位 1] 批量完成: 2 成功\n[工位 2] 批量完成: 2 成功"));
        // The tiles stood in for the line, the waiting line and the choice.
        QVERIFY(tiles_while_running);
        QVERIFY(!lines_while_running);
        QCOMPARE(w.probe.progress_bar()->value(), 4);
        QCOMPARE(w.probe.progress_bar()->maximum(), 4);

        // One row per unit, the batch's numbers each once; each slot's units hold the
        // MACs of its own rows, written once, and heard only their own adapter.
        MacLedger ledger(w.ledger_path());
        const QList<LedgerRecord> rows = ledger._read_all();
        QCOMPARE(rows.size(), 4);
        QStringList macs;
        for (const LedgerRecord &row : rows) {
            QCOMPARE(row.value("状态"), QString(unit_status::OK));
            macs << row.value("MAC");
        }
        QCOMPARE(sorted(macs), (QStringList{mac_of(1), mac_of(2), mac_of(3), mac_of(4)}));
        QMap<QString, int> slot_of_mac;
        for (int k = 1; k <= 2; ++k) {
            const QList<QJsonObject> units = station.units(k);
            QCOMPARE(units.size(), 2);
            for (const QJsonObject &u : units) {
                QCOMPARE(u.value("commands").toObject().value("0x31").toInt(), 1);
                slot_of_mac.insert(u.value("flash").toObject().value("mac").toString(), k);
            }
            QCOMPARE(QStringList(station.tcp_frames_from(k).keys()), QStringList{slot_address(k)});
        }
        QCOMPARE(sorted(slot_of_mac.keys()), sorted(macs));

        // Each slot's tile showed each of its units being written and done, with its
        // code and MAC, and its label; and it ends with its totals and its adapter.
        for (int sn = 1; sn <= 4; ++sn) {
            const int k = slot_of_mac.value(mac_of(sn));
            bool writing = false, done = false, labelled = false;
            for (const TileChange &c : changes) {
                if (c.slot != k || !c.detail.contains(code_of(sn)))
                    continue;
                writing = writing ||
                          (c.phase == SlotPhase::Writing && c.state.startsWith(QStringLiteral("正在写入第")) &&
                           c.detail.contains(mac_of(sn)));
                done = done || (c.phase == SlotPhase::Done && c.state == QStringLiteral("完成") &&
                                c.detail.contains(mac_of(sn)));
                labelled = labelled || c.detail.contains(QStringLiteral("标签已打印"));
            }
            QStringList seen;
            for (const TileChange &c : changes)
                seen << QStringLiteral("%1: %2 | %3").arg(c.slot).arg(c.state, c.detail);
            QVERIFY2(writing && done && labelled, qPrintable(QStringLiteral("%1 in slot %2 (%3%4%5)\n")
                                                                 .arg(code_of(sn))
                                                                 .arg(k)
                                                                 .arg(writing)
                                                                 .arg(done)
                                                                 .arg(labelled) +
                                                             seen.join('\n')));
        }
        QVERIFY(tiles_at_end);
        QCOMPARE(tile_texts_at_end.size(), 10);
        for (int k = 1; k <= 2; ++k) {
            const QStringList tile = tile_texts_at_end.mid((k - 1) * 5, 5);
            QCOMPARE(tile.at(0), QString::number(k));
            QCOMPARE(tile.at(1), QStringLiteral("成功 2 / 失败 0"));
            QCOMPARE(tile.at(2), QStringLiteral("%1 · %2").arg(slot_address(k), station.adapter(k)));
            // The last unit's outcome stays in view while the end box is read ("完成"), or
            // the slot waited for one more unit when the other took the last number ("已结束").
            const QString &state = tile.at(3);
            QVERIFY2(state == QStringLiteral("完成") || state == QStringLiteral("已结束"), qPrintable(state));
            QVERIFY2(tile.at(4).contains(QStringLiteral("标签已打印")), qPrintable(tile.at(4)));
        }
        // Once the end box is closed, the choice is back in the tiles' place.
        QTRY_VERIFY_WITH_TIMEOUT(!w.tiles()->isVisible(), waits::EVENT_MS);
        QVERIFY(w.chooser()->isVisible());
        QVERIFY(w.chooser()->isEnabled());

        // The log: every line of the batch's units names its slot; each label's line
        // names the slot its unit was written in; each slot's totals at the end.
        const QStringList log = log_texts(w.probe.log_text());
        for (int sn = 1; sn <= 4; ++sn) {
            const int k = slot_of_mac.value(mac_of(sn));
            const QString label_line =
                QStringLiteral("[工位 %1]   [OK] Label %2 → %3").arg(k).arg(code_of(sn), QDir::toNativeSeparators(pdf));
            QVERIFY2(log_has(w.probe.log_text(), label_line), qPrintable(label_line + "\n" + log.join('\n')));
        }
        for (int k = 1; k <= 2; ++k) {
            QVERIFY(log_has(w.probe.log_text(), QStringLiteral("[工位 %1] 批量完成: 2 成功").arg(k)));
            QVERIFY(!log.filter(QStringLiteral("[工位 %1] ").arg(k)).filter(QStringLiteral("Connected to")).isEmpty());
        }
    }

    // Two new units at once in one slot (a second one answering on its segment beside the
    // first): that slot writes neither and its tile says why, while the other slot goes
    // on; once the second is gone, the slot writes its own unit.
    void two_new_units_in_one_slot() {
        Station station(prefix_, 2, {"-n", "3", "--reboot-ms", "300", "--swap-after", "200-400"});
        QVERIFY2(station.problem.isEmpty(), qPrintable(station.problem));
        SecondUnit second(prefix_, 2);
        QVERIFY2(second.problem.isEmpty(), qPrintable(second.problem));
        SlotWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get(), waits::EVENT_MS));
        QVERIFY(w.tick_slots(2));
        w.fill(1, 4);

        // Each slot's totals, read while the end box is open (closing it puts the tiles away).
        SlotTally first_at_end;
        SlotTally second_at_end;
        const auto read_totals = [&] {
            if (w.board()->slot_count() == 2) {
                first_at_end = w.board()->slot_view(1).totals;
                second_at_end = w.board()->slot_view(2).totals;
            }
        };
        ModalAnswerer boxes(
            QList<ModalAnswerer::Step>{ModalAnswerer::click(QMessageBox::Yes),
                                       ModalAnswerer::after(read_totals, ModalAnswerer::click(QMessageBox::Ok))});
        QTest::mouseClick(w.probe.btn_batch(), Qt::LeftButton);
        // Slot 1 writes two units while slot 2 holds its pair.
        const bool held = QTest::qWaitFor(
            [&] {
                return w.board()->slot_count() == 2 && w.board()->slot_view(1).totals.ok >= 2 &&
                       w.board()->slot_view(2).phase == SlotPhase::Remove;
            },
            waits::EVENT_MS);
        QVERIFY2(held, qPrintable(log_texts(w.probe.log_text()).join('\n')));
        QCOMPARE(w.tile_text(2, "slot_state"), QStringLiteral("请只保留一台上电"));
        QCOMPARE(w.tile_text(2, "slot_detail"), QStringLiteral("发现多台未写入设备"));
        QCOMPARE(w.board()->slot_view(2).totals, SlotTally{});
        QVERIFY(station.tcp_frames_from(2).isEmpty());
        const QStringList pair = log_texts(w.probe.log_text()).filter(QStringLiteral("[工位 2] 发现多台未写入设备"));
        QCOMPARE(pair.size(), 1);
        QVERIFY2(pair.first().contains(QStringLiteral("10.10.10.100 MAC=00:1C:4B:10:00:01")) &&
                     pair.first().contains(QStringLiteral("%1 MAC=%2").arg(SecondUnit::ADDRESS, SecondUnit::MAC)),
                 qPrintable(pair.first()));

        second.stop();
        QVERIFY2(boxes.wait_answered(2, 120000), qPrintable(log_texts(w.probe.log_text()).join('\n')));
        QCOMPARE(boxes.unexpected(), 0);
        QVERIFY2(boxes.seen().at(1).text.startsWith(QStringLiteral("成功: 4\n失败: 0")),
                 qPrintable(boxes.seen().at(1).text));
        const QList<LedgerRecord> rows = MacLedger(w.ledger_path())._read_all();
        QCOMPARE(rows.size(), 4);
        QStringList macs;
        for (const LedgerRecord &row : rows)
            macs << row.value("MAC");
        QCOMPARE(sorted(macs), (QStringList{mac_of(1), mac_of(2), mac_of(3), mac_of(4)}));
        // Slot 2's own unit was written once, after the second had gone.
        const QList<QJsonObject> own = station.units(2);
        QCOMPARE(own.at(0).value("commands").toObject().value("0x31").toInt(), 1);
        QVERIFY(macs.contains(own.at(0).value("flash").toObject().value("mac").toString()));
        QVERIFY(second_at_end.ok >= 1);
        QCOMPARE(first_at_end.ok + second_at_end.ok, 4);
    }

    // Four slots at 1400 x 800, every field of both panels shown at its longest: idle,
    // the four adapters' boxes of the choice, and with each slot writing a unit, the
    // tiles in their place; both times both write buttons, the abort, the progress bar
    // and the batch's check boxes all lie inside the Provision tab, which does not scroll.
    void four_slots_fit_1400_by_800() {
        Station station(prefix_, 4,
                        {"-n", "1", "--reboot-ms", "300", "--swap-after", "200-400", "--fault", "*:delay=SET:3000"});
        QVERIFY2(station.problem.isEmpty(), qPrintable(station.problem));
        SlotWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get(), waits::EVENT_MS));
        QCOMPARE(w.window->size(), QSize(1400, 800));
        QVERIFY(w.tick_slots(4));
        w.fill(16777000, 100);
        for (QCheckBox *box : {w.probe.single_assign_mac(), w.probe.single_assign_ip()})
            box->setChecked(true);
        w.probe.prov_sn()->setValue(16777215);

        auto *scroll = qobject_cast<QScrollArea *>(w.probe.tabs()->widget(0));
        QVERIFY(scroll);
        const QList<QWidget *> batch_controls{w.probe.btn_single_write(),
                                              w.probe.btn_batch(),
                                              w.probe.btn_abort(),
                                              w.probe.progress_bar(),
                                              w.probe.batch_print_labels(),
                                              w.probe.hands_free()->hands_free_box(),
                                              w.probe.hands_free()->sound_box(),
                                              w.probe.batch_assign_mac(),
                                              w.probe.batch_assign_ip()};

        // Idle, the four adapters offered and ticked: the choice, the buttons and the
        // boxes in view.
        QList<QWidget *> idle = batch_controls;
        for (QCheckBox *box : w.slot_boxes())
            idle << box;
        QString problem = tab_problem(scroll, idle);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("idle: ") + problem));

        ModalAnswerer boxes({QMessageBox::Yes, QMessageBox::Ok});
        QTest::mouseClick(w.probe.btn_batch(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            w.tiles()->tile_count() == 4 &&
                [&] {
                    for (int k = 1; k <= 4; ++k)
                        if (w.board()->slot_view(k).phase != SlotPhase::Writing)
                            return false;
                    return true;
                }(),
            waits::EVENT_MS);

        // Running: the tiles in the choice's place.
        QList<QWidget *> running = batch_controls;
        for (int k = 1; k <= 4; ++k)
            running << w.tiles()->tile(k);
        problem = tab_problem(scroll, running);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("running: ") + problem));
        QVERIFY(!w.chooser()->isVisible());
        // Readable from a step away: the state in large type, its text whole.
        for (int k = 1; k <= 4; ++k) {
            auto *state = w.tiles()->tile(k)->findChild<QLabel *>(QStringLiteral("slot_state"));
            QVERIFY(state->fontInfo().pixelSize() >= 18);
            QVERIFY2(state->text() == state->toolTip(), qPrintable(state->text()));
        }

        w.probe.abort_batch();
        QVERIFY(boxes.wait_answered(2, 120000));
        QCOMPARE(boxes.unexpected(), 0);
        // Each slot's unit under way was finished and recorded.
        QCOMPARE(MacLedger(w.ledger_path())._read_all().size(), 4);

        // The end box closed: the choice back in the tiles' place, and the tab fits as idle.
        problem = tab_problem(scroll, idle);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after the batch: ") + problem));
        QVERIFY(!w.tiles()->isVisible());
    }
};

QTEST_MAIN(TestE2eBatchSlots)
#include "test_e2e_batch_slots.moc"
