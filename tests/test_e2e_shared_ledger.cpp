// uses-discovery-ports: the batch worker binds UDP 8082; the simulated line hears 127.0.0.255:5000.
//
// The shared ledger through the window, against the suite's PostgreSQL server and the
// simulated line: station A runs a batch, then station B's auto-fill continues after
// A's numbers, B's attempt to start inside them is refused before any unit is touched,
// and B's batch from auto-fill's number goes through. Then each way the shared ledger
// can be unusable refuses MAC assignment with its message and says what is wrong in the
// status bar, while a batch without MACs still starts. Rows the server refuses for good,
// the numbers the station holds and what was wrong at start-up reach the log and the
// status bar.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QUuid>
#include <QtTest>

#include "device_io/socket.h"
#include "protocol/frame.h"
#include "records/identity.h"
#include "shared_ledger/outbox.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/station_identity.h"
#include "support/batch_rig.h"
#include "support/e2e_support.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/pg_test_server.h"
#include "support/production_tool_probe.h"
#include "support/unit_mac.h"

using namespace korvane;
using namespace unitsim;

namespace {

const QString FACTORY_IP = QStringLiteral("127.0.0.170");


// The window with station.ini in its program directory.
struct SharedStation {
    QTemporaryDir dir;
    std::unique_ptr<ProductionTool> window;

    // `before` prepares the program directory (files left from an earlier run).
    explicit SharedStation(const QByteArray &station_ini, const std::function<void(const QDir &)> &before = {}) {
        QFile ini(dir.filePath(QStringLiteral("station.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(station_ini);
        ini.close();
        if (before)
            before(QDir(dir.path()));
        window = std::make_unique<ProductionTool>(dir.path());
        window->show();
        ProductionToolProbe(*window).set_worker_timings(fast_timings());
    }
    ~SharedStation() { window.reset(); }
    e2e::LedgerFile ledger() const { return e2e::read_ledger_file(dir.filePath(QStringLiteral("mac_ledger.csv"))); }
};

QByteArray station_ini(const QString &conninfo, const QString &station) {
    return QStringLiteral("[shared_ledger]\nconninfo=\"%1\"\nstation=%2\n").arg(conninfo, station).toUtf8();
}

void fill_batch(const ProductionToolProbe &w, int count, const QString &base_ip) {
    w.conn_ip()->setText(FACTORY_IP);
    w.batch_count()->setValue(count);
    w.batch_assign_mac()->setChecked(true);
    w.batch_model()->setText(QStringLiteral("01"));
    w.batch_assign_ip()->setChecked(true);
    w.batch_base_ip()->setText(base_ip);
}

// Confirms the batch and answers every prompt; the totals box's text or what went wrong.
QString run_batch(const ProductionToolProbe &w, int units) {
    QList<QMessageBox::StandardButton> plan{QMessageBox::Yes};
    for (int i = 0; i < units; ++i)
        plan << QMessageBox::Yes;
    plan << QMessageBox::Ok;
    ModalAnswerer boxes(plan);
    QTest::mouseClick(w.btn_batch(), Qt::LeftButton);
    if (!boxes.wait_answered(plan.size(), waits::EVENT_MS))
        return QStringLiteral("%1 boxes; log:\n%2").arg(boxes.seen().size()).arg(log_texts(w.log_text()).join('\n'));
    if (!QTest::qWaitFor([&] { return !w.batch_running(); }, waits::EVENT_MS))
        return QStringLiteral("the worker still runs");
    return boxes.seen().last().text;
}

}  // namespace

class TestE2eSharedLedger : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void second_station_continues_after_the_first_ones_numbers();
    void single_flow_reserves_its_number_before_writing();
    void stopped_batch_releases_every_number_no_unit_carries_data();
    void stopped_batch_releases_every_number_no_unit_carries();
    void mac_assignment_refused_while_the_shared_ledger_is_unusable_data();
    void mac_assignment_refused_while_the_shared_ledger_is_unusable();
    void silent_server_leaves_the_window_free();
    void status_bar_counts_held_numbers_and_rows_set_aside();
    void start_up_notices_are_logged_once();

private:
    pgtest::TestServer server_;
    QTemporaryDir dir_;
    QString pgpass_;
};

void TestE2eSharedLedger::initTestCase() {
    server_ = pgtest::TestServer::shared();
    QVERIFY2(server_.ok(), qPrintable(server_.problem));
    pgpass_ = pgtest::write_pgpass(dir_.path(), server_, server_.station_password);
}

void TestE2eSharedLedger::second_station_continues_after_the_first_ones_numbers() {
    const QString db = server_.create_database(QStringLiteral("e2e"));
    QVERIFY(!db.isEmpty());
    const QString conninfo = server_.station_conninfo(db, pgpass_);

    // Station A: auto-fill on an empty shared ledger starts at 1; a batch of three.
    {
        e2e::SimLine sim(e2e::line_at(FACTORY_IP, 3));
        QVERIFY2(sim.start(), qPrintable(sim.problem()));
        SharedStation a(station_ini(conninfo, QStringLiteral("Line A")));
        ProductionToolProbe w(*a.window);
        QCOMPARE(w.shared_ledger_label()->text(), QStringLiteral("共享台账: 站点 Line A"));
        w.batch_start_sn()->setValue(9);
        QTest::mouseClick(w.btn_auto(), Qt::LeftButton);
        // The server is asked off the GUI thread; the answer comes through the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(w.batch_start_sn()->value(), 1, waits::EVENT_MS);
        fill_batch(w, 3, QStringLiteral("127.0.0.171"));
        QCOMPARE(run_batch(w, 3), QStringLiteral("成功: 3\n失败: 0"));
        QVERIFY(
            log_has(w.log_text(), QStringLiteral("共享台账: 已预留 型号 01 的 MAC 序号 1 ~ 3 (3 个) (站点 Line A)")));
        for (int k = 1; k <= 3; ++k)
            QCOMPARE(sim.flash_mac(k), mac_of(k));
        QCOMPARE(a.ledger().rows.size(), 3);
        // Every number now on a unit: none held reserved (counted after the batch's end).
        QTRY_COMPARE_WITH_TIMEOUT(w.shared_ledger_label()->text(), QStringLiteral("共享台账: 站点 Line A"),
                                  waits::EVENT_MS);
    }
    PgResult r = server_.admin(db, "SELECT station, mac, status FROM ledger_rows ORDER BY id");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.rows, (QList<QStringList>{{"Line A", mac_of(1), "OK"},
                                         {"Line A", mac_of(2), "OK"},
                                         {"Line A", mac_of(3), "OK"}}));

    // Station B, its own ledger empty: auto-fill sees A's numbers.
    e2e::SimLine sim(e2e::line_at(FACTORY_IP, 2));
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    SharedStation b(station_ini(conninfo, QStringLiteral("Line B")));
    ProductionToolProbe w(*b.window);
    {
        ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::click(QStringLiteral("从 4 继续"))});
        QTest::mouseClick(w.btn_auto(), Qt::LeftButton);
        QVERIFY(boxes.wait_answered(1));
        QCOMPARE(boxes.seen().at(0).text, QStringLiteral("记录连续 (1~3)，下一个: 4"));
    }
    QCOMPARE(w.batch_start_sn()->value(), 4);

    // Starting inside A's numbers is refused after the confirmation, before any unit.
    fill_batch(w, 2, QStringLiteral("127.0.0.174"));
    w.batch_start_sn()->setValue(2);
    {
        ModalAnswerer boxes({QMessageBox::Yes, QMessageBox::Ok});
        QTest::mouseClick(w.btn_batch(), Qt::LeftButton);
        QVERIFY(boxes.wait_answered(2));
        QCOMPARE(boxes.seen().at(1).title, QStringLiteral("MAC 未预留"));
        const QString text = boxes.seen().at(1).text;
        QVERIFY2(text.contains(QStringLiteral("型号 01 的 MAC 序号 2 ~ 3 (2 个)")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("序号 2, 3: 站点 Line A 已使用 (")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("自动填充")), qPrintable(text));
    }
    QVERIFY(!w.provision_worker());
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_GET), 0);

    // A batch aborted at its first prompt gives its numbers back.
    w.batch_start_sn()->setValue(4);
    {
        ModalAnswerer boxes({QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok});
        QTest::mouseClick(w.btn_batch(), Qt::LeftButton);
        QVERIFY(boxes.wait_answered(3, waits::EVENT_MS));
        QCOMPARE(boxes.seen().at(2).text, QStringLiteral("成功: 0\n失败: 0"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(log_has(w.log_text(), QStringLiteral("共享台账: 未使用的序号已释放 (2 个)")),
                             waits::EVENT_MS);
    r = server_.admin(
        db, "SELECT sequence_number, station, state FROM mac_reservations WHERE sequence_number > 3 ORDER BY 1");
    QCOMPARE(r.rows, (QList<QStringList>{{"4", "Line B", "released"}, {"5", "Line B", "released"}}));
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_GET), 0);

    QCOMPARE(run_batch(w, 2), QStringLiteral("成功: 2\n失败: 0"));
    QCOMPARE(sim.flash_mac(1), mac_of(4));
    QCOMPARE(sim.flash_mac(2), mac_of(5));

    r = server_.admin(db, "SELECT count(*), count(DISTINCT mac) FROM ledger_rows");
    QCOMPARE(r.rows.value(0), (QStringList{"5", "5"}));
    r = server_.admin(db, "SELECT sequence_number, station, state FROM mac_reservations ORDER BY 1");
    QCOMPARE(r.rows, (QList<QStringList>{{"1", "Line A", "used"},
                                         {"2", "Line A", "used"},
                                         {"3", "Line A", "used"},
                                         {"4", "Line B", "used"},
                                         {"5", "Line B", "used"}}));
}

void TestE2eSharedLedger::single_flow_reserves_its_number_before_writing() {
    const QString db = server_.create_database(QStringLiteral("single"));
    QVERIFY(!db.isEmpty());
    SharedLedgerStore line_a(server_.station_config(db, QStringLiteral("Line A"), pgpass_));
    QVERIFY(line_a.reserve(0x01, {2}).ok);

    LineOptions o = e2e::line_at(FACTORY_IP, 1);
    o.line_mode = false;
    o.first_ip = *parse_ip("127.0.0.176");
    e2e::SimLine sim(o);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    SharedStation b(station_ini(server_.station_conninfo(db, pgpass_), QStringLiteral("Line B")));
    ProductionToolProbe w(*b.window);
    w.conn_ip()->setText(QStringLiteral("127.0.0.176"));
    QTest::mouseClick(w.btn_connect(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return w.device_info_label()->text().startsWith(QStringLiteral("Device:")); },
                            waits::EVENT_MS));
    w.single_assign_mac()->setChecked(true);
    w.prov_model()->setText(QStringLiteral("01"));

    // Number 2 is Line A's: refused before anything is sent to the unit.
    w.prov_sn()->setValue(2);
    {
        ModalAnswerer boxes({QMessageBox::Ok});
        QTest::mouseClick(w.btn_single_write(), Qt::LeftButton);
        QVERIFY(boxes.wait_answered(1));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("MAC 未预留"));
        QVERIFY2(boxes.seen().at(0).text.contains(QStringLiteral("序号 2: 站点 Line A 已预留 (")),
                 qPrintable(boxes.seen().at(0).text));
    }
    QVERIFY(!w.pending_provision());
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_GET), 1);  // the window's own query only
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_SET), 0);

    // Number 3 is free: reserved, written, recorded, and now used.
    w.prov_sn()->setValue(3);
    {
        ModalAnswerer boxes({QMessageBox::No});
        QTest::mouseClick(w.btn_single_write(), Qt::LeftButton);
        QVERIFY(boxes.wait_answered(1, waits::EVENT_MS));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("写入成功"));
    }
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_SET), 1);
    QCOMPARE(sim.flash_mac(1), mac_of(3));
    const PgResult r = server_.admin(db, "SELECT sequence_number, station, state FROM mac_reservations ORDER BY 1");
    QCOMPARE(r.rows, (QList<QStringList>{{"2", "Line A", "reserved"}, {"3", "Line B", "used"}}));
    QCOMPARE(server_.admin(db, "SELECT mac, status FROM ledger_rows").rows, (QList<QStringList>{{mac_of(3), "OK"}}));
}

void TestE2eSharedLedger::stopped_batch_releases_every_number_no_unit_carries_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("operator_aborts");
    QTest::newRow("aborted at the second unit's prompt") << QStringList() << true;
    QTest::newRow("halted by a unit silent on its read") << QStringList{QStringLiteral("2:silent=GET")} << false;
}

// Four numbers reserved, one unit written: the other three go back to the pool whether the
// operator stopped the batch or a unit did, also the one whose unit was next in line.
void TestE2eSharedLedger::stopped_batch_releases_every_number_no_unit_carries() {
    QFETCH(QStringList, faults);
    QFETCH(bool, operator_aborts);
    // Confirmation, the first unit's prompt, the second unit's prompt, then the totals
    // (or the halt's box).
    const QList<QMessageBox::StandardButton> boxes{QMessageBox::Yes, QMessageBox::Yes,
                                                   operator_aborts ? QMessageBox::No : QMessageBox::Yes,
                                                   QMessageBox::Ok};
    const QString db = server_.create_database(QStringLiteral("stopped"));
    QVERIFY(!db.isEmpty());
    e2e::SimLine sim(e2e::line_at(FACTORY_IP, 4), faults);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    SharedStation s(station_ini(server_.station_conninfo(db, pgpass_), QStringLiteral("Line S")));
    ProductionToolProbe w(*s.window);
    fill_batch(w, 4, QStringLiteral("127.0.0.171"));
    w.batch_start_sn()->setValue(1);
    {
        ModalAnswerer answerer(boxes);
        QTest::mouseClick(w.btn_batch(), Qt::LeftButton);
        QVERIFY(answerer.wait_answered(boxes.size(), waits::EVENT_MS));
        if (operator_aborts)
            QCOMPARE(answerer.seen().last().title, QStringLiteral("批量完成"));
    }
    QVERIFY(QTest::qWaitFor([&] { return !w.batch_running(); }, waits::EVENT_MS));
    QCOMPARE(sim.flash_mac(1), mac_of(1));
    QTRY_VERIFY_WITH_TIMEOUT(log_has(w.log_text(), QStringLiteral("共享台账: 未使用的序号已释放 (3 个)")),
                             waits::EVENT_MS);
    const PgResult r = server_.admin(db, "SELECT sequence_number, state FROM mac_reservations ORDER BY 1");
    QCOMPARE(r.rows, (QList<QStringList>{{"1", "used"}, {"2", "released"}, {"3", "released"}, {"4", "released"}}));
    QTRY_COMPARE_WITH_TIMEOUT(w.shared_ledger_label()->text(), QStringLiteral("共享台账: 站点 Line S"),
                              waits::EVENT_MS);
}

void TestE2eSharedLedger::mac_assignment_refused_while_the_shared_ledger_is_unusable_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("box_title");
    QTest::addColumn<QString>("message_part");
    QTest::addColumn<QString>("label");
    QTest::newRow("station.ini with garbage") << "garbage"
                                              << "MAC 分配已停用"
                                              << "共享台账配置无效"
                                              << "共享台账: 配置错误，MAC 分配已停用";
    QTest::newRow("server unreachable") << "unreachable"
                                        << "MAC 未预留"
                                        << "共享台账服务器连接失败"
                                        << "共享台账: 站点 L (服务器不可用) MAC 分配已暂停";
    QTest::newRow("wrong password") << "password"
                                    << "MAC 未预留"
                                    << "password authentication failed"
                                    << "共享台账: 站点 L (权限不足) MAC 分配已暂停";
    QTest::newRow("missing database") << "database"
                                      << "MAC 未预留"
                                      << "数据库不存在"
                                      << "共享台账: 站点 L (服务器不可用) MAC 分配已暂停";
    QTest::newRow("newer schema") << "schema"
                                  << "MAC 未预留"
                                  << "版本为 7"
                                  << "共享台账: 站点 L (服务器版本较新) MAC 分配已暂停";
    QTest::newRow("name registered by another PC") << "taken"
                                                   << "MAC 未预留"
                                                   << "已由另一台电脑登记"
                                                   << "共享台账: 站点 L (站点名称已被其他电脑使用) MAC 分配已暂停";
}

void TestE2eSharedLedger::mac_assignment_refused_while_the_shared_ledger_is_unusable() {
    QFETCH(QString, kind);
    QFETCH(QString, box_title);
    QFETCH(QString, message_part);
    QFETCH(QString, label);

    QString db = server_.create_database(QStringLiteral("refuse"));
    QVERIFY(!db.isEmpty());
    QString passfile = pgpass_;
    int port = server_.port;
    QByteArray ini;
    if (kind == QLatin1String("schema")) {
        SharedLedgerStore store(server_.station_config(db, QStringLiteral("L"), pgpass_));
        QVERIFY(store.ensure_connected().isEmpty());
        QVERIFY(server_.admin(db, "INSERT INTO schema_version (version) VALUES (7)").ok);
    } else if (kind == QLatin1String("taken")) {
        // Another machine (a key of its own) registered "L" first.
        SharedLedgerStore other(server_.station_config(db, QStringLiteral("L"), pgpass_));
        QVERIFY(other.ensure_connected().isEmpty());
    } else if (kind == QLatin1String("unreachable")) {
        port = 1;
    } else if (kind == QLatin1String("password")) {
        passfile = pgtest::write_pgpass(dir_.path(), server_, QStringLiteral("wrong"));
    } else if (kind == QLatin1String("database")) {
        db = QStringLiteral("no_such_db");
    }
    if (kind == QLatin1String("garbage"))
        ini = QByteArray("\x89PNG\r\n\x1a\n\x00\x00 garbage [[ == \xff\xfe", 26);
    else
        ini = station_ini(
            QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=station passfile=%3").arg(port).arg(db, passfile),
            QStringLiteral("L"));

    SharedStation s(ini);
    ProductionToolProbe w(*s.window);
    fill_batch(w, 2, QStringLiteral("127.0.0.174"));
    {
        ModalAnswerer boxes({QMessageBox::Yes, QMessageBox::Ok});
        QTest::mouseClick(w.btn_batch(), Qt::LeftButton);
        QVERIFY(boxes.wait_answered(2));
        QCOMPARE(boxes.seen().at(1).title, box_title);
        QVERIFY2(boxes.seen().at(1).text.contains(message_part), qPrintable(boxes.seen().at(1).text));
    }
    // No worker, so no unit written; the log and the status bar say why.
    QVERIFY(!w.provision_worker());
    QVERIFY2(log_texts(w.log_text()).join('\n').contains(message_part), qPrintable(log_texts(w.log_text()).join('\n')));
    QVERIFY(!s.window->statusBar()->currentMessage().isEmpty());
    QCOMPARE(w.shared_ledger_label()->text(), label);
    QVERIFY(!log_texts(w.log_text()).join('\n').contains(server_.station_password));

    // A batch without MACs is not held up: it gets to its confirmation (declined here).
    w.batch_assign_mac()->setChecked(false);
    {
        ModalAnswerer boxes({QMessageBox::No});
        QTest::mouseClick(w.btn_batch(), Qt::LeftButton);
        QVERIFY(boxes.wait_answered(1));
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("确认批量"));
        QCOMPARE(boxes.unexpected(), 0);
    }
}

// A server that takes the connection and never answers holds each look at it for the
// connection's time-out. The look at start-up (and every minute) runs beside the window:
// the window goes on handling events while it waits, then shows the server as away.
void TestE2eSharedLedger::silent_server_leaves_the_window_free() {
    net::Socket silent = net::Socket::tcp();
    QVERIFY(silent.valid() && silent.bind(0, "127.0.0.1") && silent.listen());
    const int port = silent.local_port();
    QVERIFY(port > 0);

    SharedStation s(station_ini(
        QStringLiteral("host=127.0.0.1 port=%1 dbname=silent user=station passfile=%2").arg(port).arg(pgpass_),
        QStringLiteral("L")));
    ProductionToolProbe w(*s.window);
    // Seen from the event loop: the look is under way while events are handled.
    QVERIFY(QTest::qWaitFor([&] { return w.shared_flush_running(); }, waits::EVENT_MS));
    QCOMPARE(w.shared_ledger_label()->text(), QStringLiteral("共享台账: 站点 L"));
    QVERIFY(QTest::qWaitFor([&] { return !w.shared_flush_running(); }, waits::EVENT_MS));
    QCOMPARE(w.shared_ledger_label()->text(), QStringLiteral("共享台账: 站点 L (服务器不可用) MAC 分配已暂停"));
    QVERIFY2(log_texts(w.log_text()).join('\n').contains(QStringLiteral("MAC 分配暂停")),
             qPrintable(log_texts(w.log_text()).join('\n')));
    // Closing while a look is under way waits for it, then ends cleanly.
    w.flush_shared_outbox();
    QVERIFY(w.shared_flush_running());
    s.window.reset();
}

// Left from the last run: two numbers this PC reserved, and an outbox whose second row the
// server refuses for good (an id too large for its index) and whose third carries a MAC
// another station holds. At start-up the rows go, the refused one is set aside and the
// conflict reported, and the status bar counts what the station holds and what was
// refused.
void TestE2eSharedLedger::status_bar_counts_held_numbers_and_rows_set_aside() {
    const QString db = server_.create_database(QStringLiteral("aside"));
    QVERIFY(!db.isEmpty());
    const StationConfig other_pc = server_.station_config(db, QStringLiteral("M"), pgpass_);
    SharedLedgerStore other(other_pc);
    QVERIFY(other.reserve(0x01, {5}).ok);
    QString huge;
    for (int i = 0; i < 400; ++i)
        huge += QUuid::createUuid().toString(QUuid::Id128);

    const auto last_run = [&](const QDir &dir) {
        StationConfig config = server_.station_config(db, QStringLiteral("L"), pgpass_);
        config.station_key.clear();  // this PC's identity file, as the window reads it
        SharedLedger before(config, dir.filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
        QVERIFY(before.reserve(0x01, {7, 8}).ok);
        Outbox outbox(before.outbox_path());
        const QList<QPair<QString, int>> rows{{QStringLiteral("1"), 1}, {huge, 2}, {QStringLiteral("3"), 5}};
        for (const auto &[uid, sn] : rows) {
            SharedRow row;
            row.row_uid = QStringLiteral("L/") + uid;
            row.station = QStringLiteral("L");
            row.station_key = before.config().station_key;
            row.recorded_at = QDateTime::currentDateTime();
            row.columns = QStringList{QStringLiteral("05-14 09:03:07"),
                                      QStringLiteral("127.0.0.100"),
                                      mac_of(sn),
                                      QString(),
                                      QStringLiteral("PN-1"),
                                      QStringLiteral("A-0001"),
                                      QStringLiteral("2.1"),
                                      QStringLiteral("OK")};
            QVERIFY(outbox.add(row).isEmpty());
        }
    };
    SharedStation s(station_ini(server_.station_conninfo(db, pgpass_), QStringLiteral("L")), last_run);
    QVERIFY(!QTest::currentTestFailed());
    ProductionToolProbe w(*s.window);

    // The start-up look sends the outbox; its signals reach the window as it ends.
    QTRY_VERIFY_WITH_TIMEOUT(log_has(w.log_text(), QStringLiteral("共享台账: 2 条待发送记录已送达")), waits::EVENT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(w.shared_ledger_label()->text(),
                              QStringLiteral("共享台账: 站点 L | 本站预留 2 个序号 | 服务器拒收 1 条"),
                              waits::EVENT_MS);
    QVERIFY(w.shared_ledger_label()->toolTip().contains(QStringLiteral("mac_ledger.outbox.json.set_aside.json")));
    const QString log = log_texts(w.log_text()).join('\n');
    const QString shown = QString(log).replace(huge, QStringLiteral("<id>"));
    QVERIFY2(log.contains(QStringLiteral("共享台账拒绝了记录 %1").arg(mac_of(2))), qPrintable(shown));
    QVERIFY2(log.contains(QStringLiteral("已由站点 M (主机 %1) 预留，本站 (L) 的设备却也用了它").arg(other_pc.host)),
             qPrintable(shown));
    QCOMPARE(server_.admin(db, "SELECT row_uid, mac FROM public.ledger_rows ORDER BY id").rows,
             (QList<QStringList>{{"L/1", mac_of(1)}, {"L/3", mac_of(5)}}));
    QCOMPARE(Outbox(s.dir.filePath(QString::fromLatin1(SHARED_OUTBOX_FILE))).set_aside_count(), 1);
}

// A damaged identity file and a damaged outbox, found at start: each said once in the log
// (where its copy was kept), and the station goes on with a fresh one.
void TestE2eSharedLedger::start_up_notices_are_logged_once() {
    const QString db = server_.create_database(QStringLiteral("notices"));
    QVERIFY(!db.isEmpty());
    const auto damaged = [](const QDir &dir) {
        for (const char *name : {STATION_IDENTITY_FILE, SHARED_OUTBOX_FILE}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"format\": ");
        }
    };
    SharedStation s(station_ini(server_.station_conninfo(db, pgpass_), QStringLiteral("L")), damaged);
    QVERIFY(!QTest::currentTestFailed());
    ProductionToolProbe w(*s.window);
    QTRY_VERIFY_WITH_TIMEOUT(!w.shared_flush_running(), waits::EVENT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(w.shared_ledger_label()->text(), QStringLiteral("共享台账: 站点 L"), waits::EVENT_MS);
    w.flush_shared_outbox();
    QTRY_VERIFY_WITH_TIMEOUT(!w.shared_flush_running(), waits::EVENT_MS);

    const QString log = log_texts(w.log_text()).join('\n');
    QCOMPARE(log.count(QStringLiteral("station_identity.json 已损坏")), 1);
    QCOMPARE(log.count(QStringLiteral("mac_ledger.outbox.json 已损坏")), 1);
    QCOMPARE(QDir(s.dir.path()).entryList({QStringLiteral("*.damaged-*")}).size(), 2);
    QCOMPARE(server_.admin(db, "SELECT station FROM public.stations").rows, (QList<QStringList>{{"L"}}));
}

QTEST_MAIN(TestE2eSharedLedger)
#include "test_e2e_shared_ledger.moc"
