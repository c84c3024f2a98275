// uses-discovery-ports: the window's batch binds UDP 8082; the simulated line hears 127.0.0.255:5000.
//
// The window against a shared-ledger server that stops answering while its connection
// stays alive: a server stopped with SIGSTOP (its kernel still holds and accepts the
// connections) and a network that drops every packet (a relay on loopback that stops
// relaying). A reservation, for a batch and for the single flow, is abandoned on the
// client's own bound: the window's event loop never stalls 100 ms, the operator reads
// the reason within the step's bound, and no unit receives anything. A cancel ends the
// wait at once and leaves no number reserved.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QCheckBox>
#include <QtTest>

#include "protocol/frame.h"
#include "records/identity.h"
#include "support/e2e_support.h"
#include "support/event_loop_gaps.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/pg_test_server.h"
#include "shared_ledger/ledger_steps.h"
#include "shared_ledger/shared_ledger.h"
#include "support/production_tool_probe.h"
#include "support/stalling_proxy.h"

using namespace korvane;
using namespace unitsim;

namespace {

const QString FACTORY_IP = QStringLiteral("127.0.0.180");
const QString UNIT_IP = QStringLiteral("127.0.0.181");
constexpr qint64 MAX_STALL_MS = 100;

QByteArray station_ini(const pgtest::TestServer &server, int port, const QString &db, const QString &passfile) {
    return QStringLiteral(
               "[shared_ledger]\nconninfo=\"host=127.0.0.1 port=%1 dbname=%2 user=%3 passfile=%4\"\n"
               "station=Stall\n")
        .arg(port)
        .arg(db, server.station_user, passfile)
        .toUtf8();
}

// The server to stall, one of two ways, and how a station reaches it.
struct StalledServer {
    std::unique_ptr<pgtest::OwnServer> own;  // stopped with SIGSTOP
    std::unique_ptr<StallingProxy> proxy;    // in front of the suite's server
    pgtest::TestServer server;
    int port = 0;

    explicit StalledServer(bool stop_the_process) {
        if (stop_the_process) {
            own = std::make_unique<pgtest::OwnServer>();
            server = own->server();
            port = server.port;
        } else {
            server = pgtest::TestServer::shared();
            proxy = std::make_unique<StallingProxy>("127.0.0.1", server.port);
            port = proxy->port();
        }
    }
    ~StalledServer() {
        if (own)
            own->resume();  // so that it can be stopped and removed
    }
    // The station role's password file, for the address the station connects to.
    QString pgpass(const QString &dir) const {
        pgtest::TestServer as_seen = server;
        as_seen.port = port;
        return pgtest::write_pgpass(dir, as_seen, server.station_password);
    }
    QString problem() const { return !server.ok() ? server.problem : proxy ? proxy->problem() : QString(); }
    bool stall() {
        if (proxy) {
            proxy->drop_everything();
            return true;
        }
        return own->pause();
    }
    bool resume() { return own && own->resume(); }
};

struct Line {
    e2e::SimLine sim;
    explicit Line(bool single) : sim(options(single)) {}
    static LineOptions options(bool single) {
        LineOptions o = e2e::line_at(FACTORY_IP, 1);
        if (single) {
            o.line_mode = false;
            o.first_ip = *parse_ip(UNIT_IP.toStdString());
        }
        return o;
    }
};

// A station whose shared ledger is on a server about to stall, with one simulated unit.
struct StallRig {
    StalledServer stalled;
    Line line;
    QString db;
    std::unique_ptr<e2e::Station> station;
    std::unique_ptr<ProductionToolProbe> probe;

    StallRig(bool stop_the_process, bool single) : stalled(stop_the_process), line(single) {}
    // Empty once the station has seen its server answer; otherwise what went wrong.
    QString start(const QString &dir) {
        if (!stalled.problem().isEmpty())
            return stalled.problem();
        db = stalled.server.create_database(QStringLiteral("stall"));
        if (db.isEmpty())
            return QStringLiteral("no database");
        if (!line.sim.start())
            return line.sim.problem();
        station = std::make_unique<e2e::Station>(station_ini(stalled.server, stalled.port, db, stalled.pgpass(dir)));
        probe = std::make_unique<ProductionToolProbe>(*station->window);
        if (!QTest::qWaitFor([&] { return probe->shared_ledger()->server_reachable(); }, 10000))
            return QStringLiteral("the station never reached its server");
        return QString();
    }
};

// The window set for a one-unit batch or the single flow, connected to its unit for the latter.
bool prepare_flow(const ProductionToolProbe &w, bool single) {
    w.conn_ip()->setText(single ? UNIT_IP : FACTORY_IP);
    if (single) {
        QTest::mouseClick(w.btn_connect(), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return w.device_info_label()->text().startsWith(QStringLiteral("Device:")); },
                             10000))
            return false;
        w.single_assign_mac()->setChecked(true);
        w.prov_model()->setText(QStringLiteral("01"));
        w.prov_sn()->setValue(7);
        return true;
    }
    w.batch_count()->setValue(1);
    w.batch_assign_mac()->setChecked(true);
    w.batch_model()->setText(QStringLiteral("01"));
    w.batch_assign_ip()->setChecked(false);
    w.batch_start_sn()->setValue(7);
    return true;
}

// Auto-fill, which opens the connection the window's steps use (an empty ledger: 1).
bool connect_steps(const ProductionToolProbe &w) {
    w.batch_start_sn()->setValue(9);
    QTest::mouseClick(w.btn_auto(), Qt::LeftButton);
    const bool answered = QTest::qWaitFor([&] { return !w.shared_step_awaited(); }, 10000);
    const bool filled = w.batch_start_sn()->value() == 1 && w.shared_ledger()->server_reachable();
    w.batch_start_sn()->setValue(7);
    return answered && filled;
}

QPushButton *start_button(const ProductionToolProbe &w, bool single) {
    return single ? w.btn_single_write() : w.btn_batch();
}

// What the units received of the commands that change them.
int changes_received(const e2e::SimLine &sim) {
    return sim.received(1, TCP_CMD_NET_CONFIG_SET) + sim.received(1, TCP_CMD_PRODUCT_INFO_SET);
}

}  // namespace

class TestE2eSharedLedgerStall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reservation_on_a_stalled_server_is_abandoned_in_time_data();
    void reservation_on_a_stalled_server_is_abandoned_in_time();
    void cancel_ends_the_wait_at_once_and_keeps_nothing();

private:
    QTemporaryDir dir_;
};

void TestE2eSharedLedgerStall::initTestCase() {
#ifdef Q_OS_WIN
    QSKIP("SIGSTOP and the stalling relay are POSIX only; the Linux suite runs these");
#endif
}

void TestE2eSharedLedgerStall::reservation_on_a_stalled_server_is_abandoned_in_time_data() {
    QTest::addColumn<bool>("stop_the_process");
    QTest::addColumn<bool>("connected_first");
    QTest::addColumn<bool>("single");
    QTest::addColumn<QString>("reason");
    // Connected: the statement gets no answer. Not yet: the log-in gets none.
    QTest::newRow("SIGSTOP, connected, batch") << true << true << false << QStringLiteral("没有回答");
    QTest::newRow("SIGSTOP, connecting, single") << true << false << true << QStringLiteral("连接在 2 秒内未建立");
    QTest::newRow("packets dropped, connected, single") << false << true << true << QStringLiteral("没有回答");
    QTest::newRow("packets dropped, connecting, batch")
        << false << false << false << QStringLiteral("连接在 2 秒内未建立");
}

void TestE2eSharedLedgerStall::reservation_on_a_stalled_server_is_abandoned_in_time() {
    QFETCH(bool, stop_the_process);
    QFETCH(bool, connected_first);
    QFETCH(bool, single);
    QFETCH(QString, reason);

    StallRig rig(stop_the_process, single);
    const QString problem = rig.start(dir_.path());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    StalledServer &stalled = rig.stalled;
    Line &line = rig.line;
    const ProductionToolProbe &w = *rig.probe;
    QCOMPARE(w.shared_ledger_label()->text(), QStringLiteral("共享台账: 站点 Stall"));
    QVERIFY(prepare_flow(w, single));
    if (connected_first)
        QVERIFY(connect_steps(w));
    const int changes_before = changes_received(line.sim);

    QVERIFY(stalled.stall());
    // From the step's start to its answer, before the window builds the box that says
    // it (building a box is the window's own work, not a wait on the server).
    EventLoopGaps gaps;
    QElapsedTimer waited;
    qint64 until_told = -1;
    qint64 stall = -1;
    connect(w.ledger_steps(), &LedgerSteps::busy_changed, this, [&](bool busy) {
        if (busy) {
            gaps.restart();
            waited.start();
        } else if (stall < 0) {
            stall = gaps.stop();
            until_told = waited.elapsed();
        }
    });
    QList<QMessageBox::StandardButton> plan;
    if (!single)
        plan << QMessageBox::Yes;  // the batch's confirmation
    plan << QMessageBox::Ok;
    ModalAnswerer boxes(plan);
    QTest::mouseClick(start_button(w, single), Qt::LeftButton);
    QVERIFY(boxes.wait_answered(plan.size(), 30000));
    disconnect(w.ledger_steps(), nullptr, this, nullptr);
    QVERIFY(stall >= 0);

    const SeenBox told = boxes.seen().last();
    QCOMPARE(told.title, QStringLiteral("MAC 未预留"));
    QVERIFY2(told.text.contains(reason), qPrintable(log_texts(w.log_text()).join('\n')));
    QVERIFY2(told.text.contains(QStringLiteral("未写入任何设备")), qPrintable(told.text));
    QVERIFY2(until_told <= PgTimeouts().step_ms + 1000, qPrintable(QString::number(until_told)));
    QVERIFY2(stall < MAX_STALL_MS, qPrintable(QStringLiteral("the event loop stalled %1 ms").arg(stall)));
    QVERIFY(!w.shared_step_awaited());
    // Nothing went to the unit: no batch worker, no configuration write.
    QVERIFY(!w.provision_worker());
    QVERIFY(!w.pending_provision());
    QTest::qWait(300);
    QCOMPARE(changes_received(line.sim), changes_before);
    if (!single)
        QCOMPARE(line.sim.received(1, TCP_CMD_NET_CONFIG_GET), 0);
}

void TestE2eSharedLedgerStall::cancel_ends_the_wait_at_once_and_keeps_nothing() {
    StallRig rig(true, true);
    const QString problem = rig.start(dir_.path());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const ProductionToolProbe &w = *rig.probe;
    QMainWindow &window = *rig.station->window;
    QVERIFY(prepare_flow(w, true));
    QVERIFY(connect_steps(w));

    QVERIFY(rig.stalled.stall());
    EventLoopGaps gaps;
    ModalAnswerer boxes(QList<QMessageBox::StandardButton>{});
    QTest::mouseClick(w.btn_single_write(), Qt::LeftButton);
    // "正在预留…" in the status bar at once, in a box with its cancel a moment later.
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("正在预留…"));
    QVERIFY(QTest::qWaitFor([&] { return w.shared_wait_box() && w.shared_wait_box()->isVisible(); }, 2000));
    QCOMPARE(w.shared_wait_box()->labelText(), QStringLiteral("正在预留…"));
    QElapsedTimer since_cancel;
    since_cancel.start();
    QTest::mouseClick(w.shared_wait_box()->findChild<QPushButton *>(), Qt::LeftButton);
    QVERIFY(!w.shared_step_awaited());
    QVERIFY(since_cancel.elapsed() < MAX_STALL_MS);
    QVERIFY(log_has(w.log_text(), QStringLiteral("已取消: 正在预留… 未向任何设备发送。")));

    const qint64 stall_while_waiting = gaps.stop();
    QVERIFY2(stall_while_waiting < MAX_STALL_MS,
             qPrintable(QStringLiteral("the event loop stalled %1 ms").arg(stall_while_waiting)));

    // The server comes back; the abandoned step's late end changes nothing in the window,
    // and the number is not left reserved. (Waking the server walks /proc on this thread:
    // the test's own work, kept out of what is measured.)
    QVERIFY(rig.stalled.resume());
    gaps.restart();
    QTest::qWait(PgTimeouts().step_ms);
    const qint64 stall_after_resume = gaps.stop();
    QVERIFY2(stall_after_resume < MAX_STALL_MS,
             qPrintable(
                 QStringLiteral("the event loop stalled %1 ms after the server came back").arg(stall_after_resume)));
    QCOMPARE(boxes.seen().size(), 0);
    QVERIFY(!w.pending_provision());
    QCOMPARE(rig.line.sim.received(1, TCP_CMD_NET_CONFIG_SET), 0);
    QCOMPARE(rig.line.sim.received(1, TCP_CMD_NET_CONFIG_GET), 1);  // the window's own query on connecting
    const PgResult held = rig.stalled.server.admin(rig.db,
                                                   "SELECT count(*) FROM mac_reservations WHERE state = 'reserved'");
    QVERIFY2(held.ok, qPrintable(held.error));
    QCOMPARE(held.value(), QStringLiteral("0"));
}

QTEST_MAIN(TestE2eSharedLedgerStall)
#include "test_e2e_shared_ledger_stall.moc"
