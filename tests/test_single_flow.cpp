// The single-unit flow end to end: the real window on the offscreen platform, its real
// TcpClient, and a scripted unit on 127.0.0.1 that records every frame it receives.
// Modal boxes are answered from the test. Each case checks the bytes the unit got,
// what the ledger file holds, and the log.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <atomic>
#include <memory>

#include "device_io/tcp_client.h"
#include "window/production_tool.h"
#include "records/identity.h"
#include "support/file_bytes.h"
#include "support/log_reader.h"
#include "labels/label_text.h"
#include "support/label_tools.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/file_size_limit.h"
#include "support/save_dialog.h"
#include "support/sample_config.h"
#include "support/scripted_peer.h"

using namespace korvane;

using namespace peer;

namespace {

const QString DEVICE_LINE = QStringLiteral("Device: MAC=02:4B:01:00:01:02  IP=192.168.7.100  GW=192.168.7.1");
const QString CURRENT_LINE = QStringLiteral("  Current: MAC=02:4B:01:00:01:02  IP=192.168.7.100");
const QString OLD_MAC = QStringLiteral("02:4B:01:00:01:02");
// The panel's inputs in every case: batch 3, sequence 42, model 2A, MAC sequence 258.
const QString NEW_MAC = QStringLiteral("02:4B:2A:00:01:02");
const QString NEW_IP = QStringLiteral("192.168.7.150");
const QString IC = QStringLiteral("C-0042");
const QString PI_ANSWER_LINE = QStringLiteral("Response cmd=0x47 len=1");

QString pn() { return assemble_pn("KV", "R20", 3, QDate::currentDate()); }

// The SET payload the unit must receive for a configuration answer.
QByteArray expected_set(const QByteArray &answer, bool mac, bool ip) {
    QByteArray p = answer.mid(4);
    if (ip)
        p.replace(0, 4, hex_bytes("C0 A8 07 96"));
    if (mac)
        p.replace(20, 6, hex_bytes("02 4B 2A 00 01 02"));
    if (p.size() >= 40)
        p.replace(36, 4, hex_bytes("00 01 01 00"));
    return p;
}

QByteArray expected_product_info() {
    QByteArray p(48, '\0');
    p.replace(0, pn().size(), pn().toUtf8());
    p.replace(32, IC.size(), IC.toUtf8());
    return p;
}

// How the scripted unit answers. GETs and SETs are counted from 1 on the connection;
// `instead_of_get`/`instead_of_set` replace the answer to that one (empty: no answer).
struct Behaviour {
    QByteArray config = sample_config_answer();
    QByteArray set_reply = QByteArray(1, '\0');
    QMap<int, QByteArray> instead_of_get;
    QMap<int, QByteArray> instead_of_set;
};

Responder unit_answers(const Behaviour &b) {
    auto gets = std::make_shared<std::atomic<int>>(0);
    auto sets = std::make_shared<std::atomic<int>>(0);
    return [b, gets, sets](const Frame &f) -> QByteArray {
        switch (f.cmd) {
        case TCP_CMD_NET_CONFIG_GET: {
            const int n = ++*gets;
            return b.instead_of_get.contains(n) ? b.instead_of_get.value(n) : answer(f.cmd, b.config);
        }
        case TCP_CMD_NET_CONFIG_SET: {
            const int n = ++*sets;
            return b.instead_of_set.contains(n) ? b.instead_of_set.value(n) : answer(f.cmd, b.set_reply);
        }
        case TCP_CMD_PRODUCT_INFO_SET:
            return answer(f.cmd, QByteArray(1, '\0'));
        default:
            return QByteArray();  // RESET: the unit goes down without a word
        }
    };
}

struct Bench {
    QTemporaryDir dir;
    ScriptedPeer unit;
    std::unique_ptr<ProductionTool> window;
    ProductionToolProbe probe;  // its widgets and state

    explicit Bench(const Behaviour &b = Behaviour()) : unit(std::vector<Script>{Script{serve(unit_answers(b))}}) {
        window = std::make_unique<ProductionTool>(dir.path());
        probe = ProductionToolProbe(*window);
        probe.conn_ip()->setText(ScriptedPeer::host());
        probe.conn_port()->setValue(unit.port());
        probe.single_batch_no()->setValue(3);
        probe.single_seq()->setValue(42);
        probe.prov_model()->setText(QStringLiteral("2A"));
        probe.prov_sn()->setValue(258);
        probe.prov_new_ip()->setText(NEW_IP);
    }
    ~Bench() { window.reset(); }

    // Connects and waits until the window's own query after connecting is answered.
    bool connect_unit() {
        probe.toggle_connection();
        return wait_for_log_line(probe.log_text(), DEVICE_LINE);
    }
    void tick(bool mac, bool ip) {
        probe.single_assign_mac()->setChecked(mac);
        probe.single_assign_ip()->setChecked(ip);
    }
    void press() { probe.btn_single_write()->click(); }

    int count(const QString &line) const { return log_count(probe.log_text(), line); }
    // The log without the Ledger tab's refresh lines ("记录: N 条 (path)"), which every
    // ending flow adds and test_ledger_tab checks.
    QVector<LogLine> log() const {
        QVector<LogLine> out;
        for (const LogLine &l : read_log(probe.log_text())) {
            if (!l.text.startsWith(QStringLiteral("记录: ")))
                out << l;
        }
        return out;
    }
    QString refresh_line(int records) const {
        return QStringLiteral("记录: %1 条 (%2)").arg(records).arg(QDir::toNativeSeparators(ledger_path()));
    }
    QVector<Frame> frames() const { return unit.frames(0); }
    QList<quint8> commands() const {
        QList<quint8> out;
        for (const Frame &f : frames())
            out << f.cmd;
        return out;
    }
    QString ledger_path() const { return dir.filePath(QStringLiteral("mac_ledger.csv")); }
    QList<LedgerRecord> rows() const { return MacLedger(ledger_path())._read_all(); }

    // The connection bar's query: proves that the dispatcher, and only the dispatcher,
    // holds the client's answers. Its answer must add exactly one "Device:" line (one
    // call of the dispatcher) and no "Current:" line (no call of the flow's handler).
    bool dispatcher_alone_receives() {
        const int frames_before = frames().size();
        const int device_before = count(DEVICE_LINE);
        const int current_before = count(CURRENT_LINE);
        probe.btn_query()->click();
        if (!unit.wait_for_frames(0, frames_before + 1))
            return false;
        if (!QTest::qWaitFor([&] { return count(DEVICE_LINE) > device_before; }, waits::EVENT_MS))
            return false;
        QCoreApplication::processEvents();  // a second receiver's call was queued beside the first
        return count(DEVICE_LINE) == device_before + 1 && count(CURRENT_LINE) == current_before &&
               !probe.pending_provision();
    }

    // The flow's lines from "Provisioning →" on, without the dispatcher's line for the
    // product-information answer (whose place depends on when it arrives).
    QVector<LogLine> flow_log() const {
        QVector<LogLine> out;
        bool started = false;
        for (const LogLine &l : log()) {
            started = started || l.text.startsWith(QStringLiteral("Provisioning →"));
            if (started && l.text != PI_ANSWER_LINE && l.text != QStringLiteral("Querying device config...") &&
                l.text != as_shown(DEVICE_LINE))
                out << l;
        }
        return out;
    }
};

LedgerRecord row(const QString &ip, const QString &mac, const QString &new_ip, const QString &status) {
    return LedgerRecord{{QStringLiteral("IP"), ip},       {QStringLiteral("MAC"), mac},
                        {QStringLiteral("新IP"), new_ip}, {QStringLiteral("PN"), pn()},
                        {QStringLiteral("内部编号"), IC}, {QStringLiteral("固件版本"), QString()},
                        {QStringLiteral("状态"), status}};
}

// The ledger's rows without their time, which must be "MM-dd HH:mm:ss".
QList<LedgerRecord> untimed(QList<LedgerRecord> rows) {
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    for (LedgerRecord &r : rows) {
        if (!stamp.match(r.value(QStringLiteral("时间"))).hasMatch())
            r.insert(QStringLiteral("时间"), QStringLiteral("bad time: ") + r.value(QStringLiteral("时间")));
        else
            r.remove(QStringLiteral("时间"));
    }
    return rows;
}

QString describe(const QList<LedgerRecord> &rows) {
    QStringList out;
    for (const LedgerRecord &r : rows) {
        QStringList cells;
        for (auto it = r.begin(); it != r.end(); ++it)
            cells << it.key() + "=" + it.value();
        out << cells.join(", ");
    }
    return out.join(" | ");
}

#define COMPARE_ROWS(actual, expected) \
    QVERIFY2(untimed(actual) == (expected), qPrintable(QStringLiteral("ledger holds: ") + describe(actual)))

QStringList texts(const QVector<LogLine> &lines) {
    QStringList out;
    for (const LogLine &l : lines)
        out << l.text;
    return out;
}

QStringList shown(const QStringList &messages) {
    QStringList out;
    for (const QString &m : messages)
        out << as_shown(m);
    return out;
}

}  // namespace

class TestSingleFlow : public QObject {
    Q_OBJECT
private slots:
    void writes_what_was_ticked_data();
    void writes_what_was_ticked();
    void reboot_yes_resets_and_disconnects();
    void subnet_reject_writes_nothing();
    void refused_write_is_recorded_data();
    void refused_write_is_recorded();
    void configuration_answers_by_length_data();
    void configuration_answers_by_length();
    void other_frames_are_dropped_while_waiting();
    void ledger_ip_is_the_bar_text_at_the_row();
    void invalid_model_code_data();
    void invalid_model_code();
    void invalid_new_ip_is_refused_data();
    void invalid_new_ip_is_refused();
    void second_press_ends_the_waiting_flow_data();
    void second_press_ends_the_waiting_flow();
    void unwritable_ledger_data();
    void unwritable_ledger();
    void not_connected();
    void label_offered_after_success();
};

void TestSingleFlow::writes_what_was_ticked_data() {
    QTest::addColumn<bool>("mac");
    QTest::addColumn<bool>("ip");
    QTest::addColumn<QString>("row_mac");
    QTest::addColumn<QString>("row_new_ip");
    QTest::addColumn<QString>("ok_line");

    const QString ok = QStringLiteral("  [OK] Written & saved to flash: MAC=");
    QTest::newRow("neither") << false << false << OLD_MAC << "" << ok + "(未修改)";
    QTest::newRow("MAC only") << true << false << NEW_MAC << "" << ok + NEW_MAC;
    QTest::newRow("IP only") << false << true << OLD_MAC << NEW_IP << ok + "(未修改)  IP=" + NEW_IP;
    QTest::newRow("both") << true << true << NEW_MAC << NEW_IP << ok + NEW_MAC + "  IP=" + NEW_IP;
}

void TestSingleFlow::writes_what_was_ticked() {
    QFETCH(bool, mac);
    QFETCH(bool, ip);
    QFETCH(QString, row_mac);
    QFETCH(QString, row_new_ip);
    QFETCH(QString, ok_line);

    Bench b;
    QVERIFY(b.connect_unit());
    b.tick(mac, ip);
    ModalAnswerer boxes({QMessageBox::No});
    b.press();
    QVERIFY(boxes.wait_answered(1));
    QVERIFY(b.dispatcher_alone_receives());

    // What the unit received: the window's query, the flow's GET, the SET only when
    // something changes, the product information, then the query above. Nothing else.
    const bool changes = mac || ip;
    QList<quint8> expected_cmds{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET};
    if (changes)
        expected_cmds << TCP_CMD_NET_CONFIG_SET;
    expected_cmds << TCP_CMD_PRODUCT_INFO_SET << TCP_CMD_NET_CONFIG_GET;
    QCOMPARE(b.commands(), expected_cmds);
    const QVector<Frame> frames = b.frames();
    QCOMPARE(frames[1].length, quint16(0));
    if (changes)
        QCOMPARE(frames[2].payload, expected_set(sample_config_answer(), mac, ip));
    QCOMPARE(frames[changes ? 3 : 2].payload, expected_product_info());

    COMPARE_ROWS(b.rows(), (QList<LedgerRecord>{row(ScriptedPeer::host(), row_mac, row_new_ip, "OK")}));

    const SeenBox &box = boxes.seen().at(0);
    QCOMPARE(box.title, QStringLiteral("写入成功"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.default_button, QMessageBox::Yes);
    QCOMPARE(box.text, QStringLiteral("配置已写入设备！\n\nPN: %1\n内部编号: %2\nIP: %3\n\n是否重启设备以应用新配置？")
                           .arg(pn(), IC, ip ? NEW_IP : QStringLiteral("(未修改)")));

    QString provisioning = QStringLiteral("Provisioning → PN=%1  内部编号=%2").arg(pn(), IC);
    if (mac)
        provisioning += "  MAC=" + NEW_MAC;
    if (ip)
        provisioning += "  IP=" + NEW_IP;
    QString step_line = QStringLiteral("  No MAC/IP changes, writing 内部编号 only...");
    if (changes) {
        step_line = QStringLiteral("  SET payload: IP=%1 GW=192.168.7.1 MAC=%2 src=0 flash=1 save=1")
                        .arg(ip ? NEW_IP : QStringLiteral("192.168.7.100"), mac ? NEW_MAC : OLD_MAC);
    }
    QCOMPARE(b.count(b.refresh_line(1)), 1);  // the flow's end refreshed the Ledger tab
    const QVector<LogLine> flow = b.flow_log();
    QCOMPARE(texts(flow), shown({provisioning, CURRENT_LINE, step_line, ok_line,
                                 QStringLiteral("  [OK] PN: %1  内部编号: %2").arg(pn(), IC),
                                 QStringLiteral("  Skipped reboot (user choice)")}));
    const QStringList colours{log_color::black, log_color::black, log_color::black,
                              log_color::ok,    log_color::ok,    log_color::black};
    for (int i = 0; i < flow.size(); ++i)
        QCOMPARE(flow[i].color, colours[i]);
    // The product information's answer is not awaited: it is dropped by the flow or, if
    // it comes once the flow has ended, logged by the dispatcher; never both.
    QVERIFY(b.count(PI_ANSWER_LINE) <= 1);

    // No: the connection stays open and nothing more is sent.
    QVERIFY(b.probe.tcp_client()->is_connected());
    QVERIFY(!b.unit.finished(0));
    QCOMPARE(b.count(QStringLiteral("已断开连接")), 0);
}

void TestSingleFlow::reboot_yes_resets_and_disconnects() {
    Bench b;
    QVERIFY(b.connect_unit());
    b.tick(true, false);
    ModalAnswerer boxes({QMessageBox::Yes});
    b.press();
    QVERIFY(boxes.wait_answered(1));
    QVERIFY(b.unit.wait_for_finished(0));  // the tool closed the connection

    QCOMPARE(b.commands(), (QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET,
                                          TCP_CMD_PRODUCT_INFO_SET, TCP_CMD_RESET_DEVICE}));
    QCOMPARE(b.frames().last().length, quint16(0));
    QTRY_COMPARE_WITH_TIMEOUT(b.probe.conn_status()->text(), QStringLiteral("● 未连接"), waits::EVENT_MS);
    QVERIFY(!b.probe.tcp_client()->is_connected());

    const QStringList flow = texts(b.flow_log());
    const int sending = flow.indexOf(as_shown(QStringLiteral("  Sending reboot command...")));
    QVERIFY(sending > 0);
    QCOMPARE(flow.value(sending + 1), as_shown(QStringLiteral("  [OK] Device rebooting with new config")));
    QCOMPARE(flow.value(sending + 2), QStringLiteral("已断开连接"));
    QVERIFY(!flow.contains(as_shown(QStringLiteral("  Skipped reboot (user choice)"))));
    COMPARE_ROWS(b.rows(), (QList<LedgerRecord>{row(ScriptedPeer::host(), NEW_MAC, "", "OK")}));
}

void TestSingleFlow::subnet_reject_writes_nothing() {
    Bench b;
    QVERIFY(b.connect_unit());
    b.tick(true, true);
    b.probe.prov_new_ip()->setText(QStringLiteral("10.20.30.40"));
    ModalAnswerer boxes;
    b.press();
    const QString reject = QStringLiteral(
        "  [REJECT] IP 10.20.30.40 and gateway 192.168.7.1 not in same subnet (mask 255.255.255.0)");
    QVERIFY(wait_for_log_line(b.probe.log_text(), reject));
    QCOMPARE(b.log().last().color, log_color::err);
    QVERIFY(b.dispatcher_alone_receives());

    QCOMPARE(b.commands(), (QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET}));
    QVERIFY(b.rows().isEmpty());
    QVERIFY(boxes.seen().isEmpty());
    QCOMPARE(texts(b.flow_log()).size(), 3);  // Provisioning, Current, REJECT
}

void TestSingleFlow::refused_write_is_recorded_data() {
    QTest::addColumn<bool>("mac");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("row_mac");

    QTest::newRow("IP only, result 1") << false << QByteArray(1, '\1') << "  [FAIL] Write rejected (result=1)"
                                       << "(未修改)";
    QTest::newRow("MAC and IP, empty answer")
        << true << QByteArray() << "  [FAIL] Write rejected (result=no data)" << NEW_MAC;
}

void TestSingleFlow::refused_write_is_recorded() {
    QFETCH(bool, mac);
    QFETCH(QByteArray, reply);
    QFETCH(QString, line);
    QFETCH(QString, row_mac);

    Behaviour behaviour;
    behaviour.set_reply = reply;
    Bench b(behaviour);
    QVERIFY(b.connect_unit());
    b.tick(mac, true);
    ModalAnswerer boxes;
    b.press();
    QVERIFY(wait_for_log_line(b.probe.log_text(), line));
    QCOMPARE(b.log().last().color, log_color::err);
    QVERIFY(b.dispatcher_alone_receives());

    // No product information after a refused write, and no question.
    QCOMPARE(b.commands(), (QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET,
                                          TCP_CMD_NET_CONFIG_GET}));
    QCOMPARE(b.frames()[2].payload, expected_set(sample_config_answer(), mac, true));
    COMPARE_ROWS(b.rows(), (QList<LedgerRecord>{row(ScriptedPeer::host(), row_mac, NEW_IP, "WRITE_FAIL")}));
    QVERIFY(boxes.seen().isEmpty());
}

void TestSingleFlow::configuration_answers_by_length_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("line");  // the SET payload line, or the refusal

    const QString head = QStringLiteral("  SET payload: IP=%1 GW=192.168.7.1 MAC=%2 ").arg(NEW_IP, NEW_MAC);
    QTest::newRow("44 bytes: 40-byte payload, 36..39 forced")
        << sample_config_answer(44) << head + "src=0 flash=1 save=1";
    QTest::newRow("43 bytes: 39-byte payload, nothing forced")
        << sample_config_answer(43) << head + "src=2 flash=0 save=226";
    QTest::newRow("41 bytes: the missing bytes show as -") << sample_config_answer(41) << head + "src=2 flash=- save=-";
    QTest::newRow("29 bytes: too short") << sample_config_answer(29) << "Cannot read device config";
    QTest::newRow("status 0") << sample_config_answer(44, 0) << "Cannot read device config";
}

void TestSingleFlow::configuration_answers_by_length() {
    QFETCH(QByteArray, config);
    QFETCH(QString, line);

    // The window's own query is answered in full; the flow's GET gets the answer under test.
    Behaviour behaviour;
    behaviour.instead_of_get[2] = answer(TCP_CMD_NET_CONFIG_GET, config);
    Bench b(behaviour);
    QVERIFY(b.connect_unit());
    b.tick(true, true);
    ModalAnswerer boxes({QMessageBox::No});
    b.press();
    QVERIFY(wait_for_log_line(b.probe.log_text(), line));

    const bool refused = line == QLatin1String("Cannot read device config");
    if (refused) {
        QCOMPARE(b.log().last().color, log_color::err);
        QVERIFY(b.dispatcher_alone_receives());
        QCOMPARE(b.commands(), (QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET}));
        QVERIFY(b.rows().isEmpty());
        QVERIFY(boxes.seen().isEmpty());
        return;
    }
    QVERIFY(boxes.wait_answered(1));
    QVERIFY(b.dispatcher_alone_receives());
    const QVector<Frame> frames = b.frames();
    QCOMPARE(frames[2].cmd, TCP_CMD_NET_CONFIG_SET);
    QCOMPARE(frames[2].payload.size(), config.size() - 4);
    QCOMPARE(frames[2].payload, expected_set(config, true, true));
    QCOMPARE(b.rows().size(), 1);
}

void TestSingleFlow::other_frames_are_dropped_while_waiting() {
    Behaviour behaviour;
    // The flow's GET is answered only with frames it does not wait for...
    behaviour.instead_of_get[2] = answer(TCP_CMD_PRODUCT_INFO_GET, "x") +
                                  answer(TCP_CMD_NET_CONFIG_SET, hex_bytes("01")) + answer(TCP_CMD_RESET_DEVICE);
    // ...and its SET first by another command and a configuration answer.
    behaviour.instead_of_set[1] = answer(TCP_CMD_PRODUCT_INFO_SET, hex_bytes("00")) +
                                  answer(TCP_CMD_NET_CONFIG_GET, sample_config_answer()) +
                                  answer(TCP_CMD_NET_CONFIG_SET, hex_bytes("00"));
    Bench b(behaviour);
    QVERIFY(b.connect_unit());
    b.tick(true, false);
    const int lines_before = b.log().size();
    QSignalSpy frames_in(b.probe.tcp_client(), &TcpClient::data_received);
    ModalAnswerer boxes({QMessageBox::No});
    b.press();
    QTRY_COMPARE_WITH_TIMEOUT(frames_in.count(), 3, waits::EVENT_MS);
    QCoreApplication::processEvents();  // the window's queued deliveries of those three

    // Dropped without a line; the flow still waits for the configuration.
    QCOMPARE(b.log().size(), lines_before + 1);  // only "Provisioning →"
    QVERIFY(b.probe.pending_provision());
    QCOMPARE(b.probe.pending_provision()->step, QStringLiteral("read"));

    // The next configuration answer, whatever asked for it, continues the flow.
    b.probe.btn_query()->click();
    QVERIFY(boxes.wait_answered(1));
    QVERIFY(b.dispatcher_alone_receives());

    QCOMPARE(b.commands(), (QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET,
                                          TCP_CMD_NET_CONFIG_SET, TCP_CMD_PRODUCT_INFO_SET, TCP_CMD_NET_CONFIG_GET}));
    QCOMPARE(b.count(CURRENT_LINE), 1);
    QCOMPARE(b.count(DEVICE_LINE), 2);  // the first query's and the last one's, not the flow's
    // Nothing of the flow's reached the dispatcher (the product information's own
    // answer may, if it came after the flow had ended).
    for (const LogLine &l : b.log()) {
        QVERIFY2(!l.text.startsWith(QStringLiteral("Response cmd=")) || l.text == PI_ANSWER_LINE, qPrintable(l.text));
        QVERIFY2(!l.text.contains(QStringLiteral("Config write")), qPrintable(l.text));
    }
    QVERIFY(b.count(PI_ANSWER_LINE) <= 1);
    COMPARE_ROWS(b.rows(), (QList<LedgerRecord>{row(ScriptedPeer::host(), NEW_MAC, "", "OK")}));
}

void TestSingleFlow::ledger_ip_is_the_bar_text_at_the_row() {
    Behaviour behaviour;
    behaviour.instead_of_get[2] = QByteArray();  // the flow's GET goes unanswered
    Bench b(behaviour);
    QVERIFY(b.connect_unit());
    b.tick(true, false);
    ModalAnswerer boxes({QMessageBox::No});
    b.press();
    QVERIFY(b.unit.wait_for_frames(0, 2));

    // Edited after connecting and after the press; the row takes the text as it is then.
    b.probe.conn_ip()->setText(QStringLiteral("127.0.0.2"));
    b.probe.btn_query()->click();
    QVERIFY(boxes.wait_answered(1));
    COMPARE_ROWS(b.rows(), (QList<LedgerRecord>{row(QStringLiteral("127.0.0.2"), NEW_MAC, "", "OK")}));
}

void TestSingleFlow::invalid_model_code_data() {
    QTest::addColumn<bool>("mac");
    QTest::newRow("MAC ticked: refused") << true;
    QTest::newRow("MAC unticked: written") << false;
}

void TestSingleFlow::invalid_model_code() {
    QFETCH(bool, mac);
    Bench b;
    QVERIFY(b.connect_unit());
    b.tick(mac, false);
    b.probe.prov_model()->setText(QStringLiteral("G1"));
    QCOMPARE(b.probe.single_preview()->text(), QString());
    ModalAnswerer boxes({QMessageBox::No});
    b.press();

    if (mac) {
        QCOMPARE(b.log().last().text, QStringLiteral("无效型号代码"));
        QCOMPARE(b.log().last().color, log_color::err);
        QCOMPARE(b.probe.tcp_client()->sequence, quint16(1));  // nothing sent since the query
        QVERIFY(!b.probe.pending_provision());
        QVERIFY(b.dispatcher_alone_receives());
        QCOMPARE(b.commands(), (QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET}));
        QCOMPARE(b.frames()[1].sequence, quint16(2));
        QVERIFY(b.rows().isEmpty());
        QVERIFY(boxes.seen().isEmpty());
        return;
    }
    QVERIFY(boxes.wait_answered(1));
    QVERIFY(b.dispatcher_alone_receives());
    QCOMPARE(b.commands(), (QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET, TCP_CMD_PRODUCT_INFO_SET,
                                          TCP_CMD_NET_CONFIG_GET}));
    COMPARE_ROWS(b.rows(), (QList<LedgerRecord>{row(ScriptedPeer::host(), OLD_MAC, "", "OK")}));
}

void TestSingleFlow::invalid_new_ip_is_refused_data() {
    // With "分配 IP" ticked, whatever the field holds that is not an address: the preview
    // shows the write's refusal, and the write refuses with the same words.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");
    const QString bad = QStringLiteral("无效IP地址: \"%1\"");
    const QString blank = QStringLiteral("未填写新 IP：已勾选“分配 IP”，请填写新 IP（如 10.10.10.101），或取消勾选");
    QTest::newRow("three parts") << "192.168.7" << bad.arg("192.168.7");
    QTest::newRow("above 255") << "192.168.7.256" << bad.arg("192.168.7.256");
    QTest::newRow("trailing junk") << " 192.168.7.15x " << bad.arg("192.168.7.15x");
    QTest::newRow("five parts") << "192.168.7.1.5" << bad.arg("192.168.7.1.5");
    QTest::newRow("empty part") << "192..7.1" << bad.arg("192..7.1");
    QTest::newRow("host name") << "unit-7" << bad.arg("unit-7");
    QTest::newRow("empty") << "" << blank;
    QTest::newRow("blanks") << "   " << blank;
}

void TestSingleFlow::invalid_new_ip_is_refused() {
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    Bench b;
    QVERIFY(b.connect_unit());
    b.tick(true, true);
    b.probe.prov_new_ip()->setText(text);
    QCOMPARE(b.probe.single_preview()->text(), refusal);
    ModalAnswerer boxes;
    b.press();

    QCOMPARE(b.log().last().text, as_shown(refusal));
    QCOMPARE(b.log().last().color, log_color::err);
    QCOMPARE(b.probe.tcp_client()->sequence, quint16(1));
    QVERIFY(!b.probe.pending_provision());
    QVERIFY(b.dispatcher_alone_receives());
    QCOMPARE(b.commands(), (QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET}));
    QVERIFY(b.rows().isEmpty());
    QVERIFY(boxes.seen().isEmpty());
}

void TestSingleFlow::second_press_ends_the_waiting_flow_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<QList<quint8>>("sent");  // before the closing query
    QTest::newRow("waiting at read") << "read"
                                     << QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET,
                                                      TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET,
                                                      TCP_CMD_PRODUCT_INFO_SET};
    QTest::newRow("waiting at write") << "write" << QList<quint8>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET,
                                                                  TCP_CMD_NET_CONFIG_SET, TCP_CMD_NET_CONFIG_GET,
                                                                  TCP_CMD_NET_CONFIG_SET, TCP_CMD_PRODUCT_INFO_SET};
}

void TestSingleFlow::second_press_ends_the_waiting_flow() {
    QFETCH(QString, step);
    QFETCH(QList<quint8>, sent);

    Behaviour behaviour;
    if (step == QLatin1String("read"))
        behaviour.instead_of_get[2] = QByteArray();  // the first flow's GET is never answered
    else
        behaviour.instead_of_set[1] = QByteArray();  // the first flow's SET is never answered
    Bench b(behaviour);
    QVERIFY(b.connect_unit());
    b.tick(true, false);
    b.press();
    QVERIFY(b.unit.wait_for_frames(0, step == QLatin1String("read") ? 2 : 3));
    QTRY_COMPARE_WITH_TIMEOUT(b.probe.pending_provision() ? b.probe.pending_provision()->step : QString(), step,
                              waits::EVENT_MS);

    ModalAnswerer boxes({QMessageBox::No});
    b.press();
    QVERIFY(boxes.wait_answered(1));

    const QVector<LogLine> log = b.log();
    const auto warn = std::find_if(log.begin(), log.end(), [](const LogLine &l) { return l.color == log_color::warn; });
    QVERIFY(warn != log.end());
    QVERIFY2(warn->text.contains(QStringLiteral("step \"%1\"").arg(step)), qPrintable(warn->text));
    QCOMPARE(std::next(warn)->text.left(14), QStringLiteral("Provisioning →"));
    QCOMPARE(b.count(as_shown(QStringLiteral("  [OK] Written & saved to flash: MAC=") + NEW_MAC)), 1);

    // Exactly one receiver afterwards: the closing query reaches the dispatcher once
    // and the flow's handler not at all.
    QVERIFY(b.dispatcher_alone_receives());
    sent << TCP_CMD_NET_CONFIG_GET;
    QCOMPARE(b.commands(), sent);
    COMPARE_ROWS(b.rows(), (QList<LedgerRecord>{row(ScriptedPeer::host(), NEW_MAC, "", "OK")}));
}

void TestSingleFlow::unwritable_ledger_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("status");
    QTest::newRow("after a good write") << QByteArray(1, '\0') << "OK";
    QTest::newRow("after a refused write") << QByteArray(1, '\1') << "WRITE_FAIL";
}

void TestSingleFlow::unwritable_ledger() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);

    Behaviour behaviour;
    behaviour.set_reply = reply;
    Bench b(behaviour);
    QVERIFY(b.connect_unit());
    // The ledger was fine when the write was pressed (the flow checks it), then the disk
    // filled: no file may grow any more, whoever the test runs as.
    const QByteArray before = read_bytes(b.ledger_path());
    FileSizeLimit full_disk(quint64(before.size()));
    if (!full_disk.active())
        QSKIP(FileSizeLimit::UNAVAILABLE);

    b.tick(true, false);
    const bool ok = status == QLatin1String("OK");
    ModalAnswerer boxes(ok ? QList<QMessageBox::StandardButton>{QMessageBox::Ok, QMessageBox::No}
                           : QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    b.press();
    QVERIFY(boxes.wait_answered(ok ? 2 : 1));
    QCOMPARE(boxes.unexpected(), 0);

    const SeenBox &warning = boxes.seen().at(0);
    QCOMPARE(warning.title, QStringLiteral("台账写入失败"));
    QCOMPARE(warning.icon, QMessageBox::Warning);
    const QString path = QDir::toNativeSeparators(b.ledger_path());
    QVERIFY2(warning.text.contains(path), qPrintable(warning.text));
    QVERIFY2(warning.text.contains(QStringLiteral("状态: ") + status), qPrintable(warning.text));
    QVERIFY2(warning.text.contains(QStringLiteral("MAC: ") + NEW_MAC), qPrintable(warning.text));
    if (ok)
        QCOMPARE(boxes.seen().at(1).title, QStringLiteral("写入成功"));

    const QVector<LogLine> log = b.log();
    const auto error = std::find_if(log.begin(), log.end(), [](const LogLine &l) {
        return l.text.startsWith(QStringLiteral("[ERROR] Ledger row not written: "));
    });
    QVERIFY(error != log.end());
    QCOMPARE(error->color, log_color::err);
    QVERIFY(error->text.contains(as_shown(path)));

    // The unit got its write (and its PN when the write succeeded) before the row failed.
    QList<quint8> sent{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET};
    if (ok)
        sent << TCP_CMD_PRODUCT_INFO_SET;
    QTRY_COMPARE_WITH_TIMEOUT(b.commands(), sent, waits::EVENT_MS);

    // The flow ended all the same, and the dispatcher is back; the file is as it was.
    QVERIFY(b.dispatcher_alone_receives());
    QCOMPARE(read_bytes(b.ledger_path()), before);
}

void TestSingleFlow::not_connected() {
    QTemporaryDir dir;
    ProductionTool window(dir.path());
    ProductionToolProbe probe(window);
    ModalAnswerer boxes({QMessageBox::Ok});
    probe.btn_single_write()->click();
    QVERIFY(boxes.wait_answered(1));
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("未连接"));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("请先连接设备。"));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Warning);
    QVERIFY(!probe.pending_provision());
    QVERIFY(read_log_after_start(probe.log_text()).isEmpty());
    QVERIFY(probe.ledger()._read_all().isEmpty());
}

// The answer box offers the unit's label; ticked, the label of the row just written
// goes where the operator chooses, here a PDF whose QR code names the unit.
void TestSingleFlow::label_offered_after_success() {
    Bench b;
    QVERIFY(b.connect_unit());
    b.tick(true, true);
    const QString pdf = b.dir.filePath(QStringLiteral("unit.pdf"));
    bool offered = false;
    SaveDialogAnswer save(pdf);
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{
        ModalAnswerer::after(
            [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                offered = box && box->checkBox() && box->checkBox()->text() == QStringLiteral("打印此设备的标签") &&
                          !box->checkBox()->isChecked();
                if (offered)
                    box->checkBox()->setChecked(true);
            },
            ModalAnswerer::click(QMessageBox::No)),
        ModalAnswerer::click(QStringLiteral("PDF 文件…")),
    });
    b.press();
    QVERIFY(boxes.wait_answered(2));
    QVERIFY(offered);
    // (followed by a note when the system has no printer)
    QVERIFY(boxes.seen().at(1).text.startsWith(QStringLiteral("1 张标签输出到：")));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(pdf); }, waits::EVENT_MS));

    SKIP_REST_WITHOUT_LABEL_TOOLS();
    using namespace korvane::label_tools;
    QCOMPARE(pdf_info(pdf).value("Pages"), QStringLiteral("1"));
    const QStringList pictures = pdf_pages_as_png(pdf, b.dir.path());
    QCOMPARE(pictures.size(), 1);
    QMap<QString, QString> fields;
    for (const auto &field : korvane::parse_label_qr_text(decode_qr(pictures.first())))
        fields.insert(field.first, field.second);
    QCOMPARE(fields.value("MAC"), NEW_MAC);
    QCOMPARE(fields.value("PN"), pn());
    QCOMPARE(fields.value("SN"), IC);
    QCOMPARE(fields.value("IP"), NEW_IP);
    QCOMPARE(fields.value("DATE"), QDate::currentDate().toString("yyyy-MM-dd"));
}

QTEST_MAIN(TestSingleFlow)
#include "test_single_flow.moc"
