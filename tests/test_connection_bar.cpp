// The connection bar on its own, against a scripted unit on loopback: the dispatcher's
// handling of every kind of answer, a unit that drops the connection, a refused
// connection, and a flow holding the answers. The window's test checks its wiring.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

#include "device_io/tcp_client.h"
#include "support/log_reader.h"
#include "support/sample_config.h"
#include "support/scripted_peer.h"
#include "window/connection_bar.h"
#include "window/log_panel.h"

using namespace korvane;
using namespace peer;

namespace {

const QString kDeviceLine = sample_config_device_line();
const QString kDeviceLogLine = sample_config_log_line();

// The bar with a real client and a real log panel, pointed at a unit on loopback.
struct Bar {
    LogPanel log;
    TcpClient client;
    ConnectionBar bar{client, log};
    explicit Bar(quint16 port) {
        widget<QLineEdit>("conn_ip")->setText(ScriptedPeer::host());
        widget<QSpinBox>("conn_port")->setValue(port);
    }
    ~Bar() {
        if (client.is_connected())
            client.disconnect_from_device();
        client.wait();
    }
    template <typename W>
    W *widget(const char *name) const {
        return bar.findChild<W *>(QString::fromLatin1(name));
    }
    QVector<LogLine> lines() const { return read_log(log.text_view()); }
    bool wait_line(const QString &text) const { return wait_for_log_line(log.text_view(), text); }
};

}  // namespace

class TestConnectionBar : public QObject {
    Q_OBJECT
private slots:
    void dispatcher_handles_every_answer_data();
    void dispatcher_handles_every_answer();
    void unit_dropping_the_connection_resets_the_bar();
    void refused_connection_is_logged_and_bar_unchanged();
    void held_answers_are_left_to_the_flow();
    void connect_to_fills_the_fields_then_connects();
};

void TestConnectionBar::dispatcher_handles_every_answer_data() {
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("color");
    QTest::addColumn<bool>("shown");

    QTest::newRow("config 35 bytes") << int(TCP_CMD_NET_CONFIG_GET) << sample_config_answer(35, 1)
                                     << "Config response too short: 35 bytes" << log_color::err << false;
    QTest::newRow("config 36 bytes") << int(TCP_CMD_NET_CONFIG_GET) << sample_config_answer(36, 1) << kDeviceLogLine
                                     << log_color::ok << true;
    QTest::newRow("config status 0") << int(TCP_CMD_NET_CONFIG_GET) << sample_config_answer(44, 0)
                                     << "Device returned error for config query" << log_color::err << false;
    QTest::newRow("product info") << int(TCP_CMD_PRODUCT_INFO_SET) << QByteArray(1, '\0') << "Response cmd=0x47 len=1"
                                  << log_color::black << false;
    QTest::newRow("reset, empty") << int(TCP_CMD_RESET_DEVICE) << QByteArray() << "Response cmd=0x07 len=0"
                                  << log_color::black << false;
    QTest::newRow("set 0") << int(TCP_CMD_NET_CONFIG_SET) << QByteArray(1, '\0')
                           << "[FAIL] Config write rejected by device" << log_color::err << false;
    QTest::newRow("set 1") << int(TCP_CMD_NET_CONFIG_SET) << QByteArray(1, '\1') << "[OK] Config written to device"
                           << log_color::ok << false;
    QTest::newRow("set empty") << int(TCP_CMD_NET_CONFIG_SET) << QByteArray()
                               << "[FAIL] Config write rejected by device" << log_color::err << false;
    QTest::newRow("save 1") << int(TCP_CMD_NET_CONFIG_SAVE_FLASH) << QByteArray(1, '\1') << "[OK] Config saved to Flash"
                            << log_color::ok << false;
    QTest::newRow("save 0") << int(TCP_CMD_NET_CONFIG_SAVE_FLASH) << QByteArray(1, '\0') << "[FAIL] Flash save failed"
                            << log_color::err << false;
}

void TestConnectionBar::dispatcher_handles_every_answer() {
    QFETCH(int, cmd);
    QFETCH(QByteArray, payload);
    QFETCH(QString, line);
    QFETCH(QString, color);
    QFETCH(bool, shown);

    // The unit answers the bar's own query with the frame under test; the dispatcher
    // routes by the answer's command code alone.
    ScriptedPeer unit({{await_frames(1), send(answer(quint8(cmd), payload))}});
    Bar b(unit.port());
    b.bar.toggle_connection();
    QVERIFY(b.wait_line(line));
    const LogLine last = b.lines().last();
    QCOMPARE(last.text, as_shown(line));
    QCOMPARE(last.color, color);
    QCOMPARE(b.widget<QLabel>("device_info_label")->text(), shown ? kDeviceLine : QStringLiteral("设备: (未连接)"));
    b.bar.toggle_connection();
}

void TestConnectionBar::unit_dropping_the_connection_resets_the_bar() {
    ScriptedPeer unit({{close()}, {await_frames(1), send(answer(TCP_CMD_NET_CONFIG_GET, sample_config_answer()))}});
    Bar b(unit.port());
    QSignalSpy status(&b.bar, &ConnectionBar::status_message);
    b.bar.toggle_connection();
    QVERIFY(b.wait_line(QStringLiteral("已断开连接")));
    QCOMPARE(b.widget<QLabel>("conn_status")->text(), QStringLiteral("● 未连接"));
    QVERIFY(!b.widget<QPushButton>("btn_query")->isEnabled());
    QVERIFY(!b.client.is_connected());
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("未连接"));
    // No error for an orderly close; the query timed after the connection may report
    // "Not connected" (the connection is already gone), nothing else.
    for (const LogLine &l : b.lines())
        if (l.color == log_color::err)
            QCOMPARE(l.text, QStringLiteral("Not connected"));

    // The next press connects again.
    b.bar.toggle_connection();
    QVERIFY(b.wait_line(kDeviceLogLine));
    QCOMPARE(b.widget<QLabel>("conn_status")->text(), QStringLiteral("● 已连接"));
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("已连接"));
    b.bar.toggle_connection();
}

void TestConnectionBar::refused_connection_is_logged_and_bar_unchanged() {
    quint16 closed_port = 0;
    {
        ScriptedPeer probe;  // a port that was just free; nothing listens there afterwards
        closed_port = probe.port();
    }
    Bar b(closed_port);
    QSignalSpy status(&b.bar, &ConnectionBar::status_message);
    b.bar.toggle_connection();
    const QString expected = QStringLiteral("Connection refused at 127.0.0.1:%1").arg(closed_port);
    QVERIFY(b.wait_line(expected));
    QCOMPARE(b.lines().last().color, log_color::err);
    QCOMPARE(b.widget<QLabel>("conn_status")->text(), QStringLiteral("● 未连接"));
    QCOMPARE(b.widget<QPushButton>("btn_connect")->text(), QStringLiteral("连接"));
    QVERIFY(!b.widget<QPushButton>("btn_query")->isEnabled());
    QCOMPARE(status.count(), 0);
}

void TestConnectionBar::held_answers_are_left_to_the_flow() {
    // The unit answers every query; while the answers are held the bar shows none of
    // them, and once released it shows the next one again.
    ScriptedPeer unit({{await_frames(1), send(answer(TCP_CMD_NET_CONFIG_GET, sample_config_answer())), await_frames(2),
                        send(answer(TCP_CMD_NET_CONFIG_SET, QByteArray(1, '\1'))), await_frames(3),
                        send(answer(TCP_CMD_NET_CONFIG_GET, sample_config_answer()))}});
    Bar b(unit.port());
    b.bar.toggle_connection();
    QVERIFY(b.wait_line(kDeviceLogLine));

    b.bar.hold_answers();
    // The answer counted as it reaches this thread, queued behind the bar's own handling
    // of it. (A spy's wait() would miss an answer that came before the wait began.)
    int answers = 0;
    QObject here;
    connect(&b.client, &TcpClient::data_received, &here, [&answers] { ++answers; });
    QVERIFY(b.client.send_command(TCP_CMD_NET_CONFIG_SET));
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, waits::EVENT_MS);
    QCoreApplication::processEvents();
    QVERIFY(!log_has(b.log.text_view(), QStringLiteral("[OK] Config written to device")));

    b.bar.release_answers();
    b.bar.release_answers();  // twice is once: the next answer is shown one time
    b.bar.query_device_config();
    QTRY_COMPARE_WITH_TIMEOUT(log_count(b.log.text_view(), kDeviceLogLine), 2, waits::EVENT_MS);
    QCoreApplication::processEvents();
    QCOMPARE(log_count(b.log.text_view(), kDeviceLogLine), 2);
    b.bar.toggle_connection();
}

void TestConnectionBar::connect_to_fills_the_fields_then_connects() {
    ScriptedPeer unit({{await_frames(1), send(answer(TCP_CMD_NET_CONFIG_GET, sample_config_answer()))}});
    Bar b(1);
    b.widget<QLineEdit>("conn_ip")->setText(QStringLiteral("10.10.10.100"));
    b.bar.connect_to(ScriptedPeer::host(), unit.port());
    QCOMPARE(b.bar.address(), ScriptedPeer::host());
    QCOMPARE(b.bar.port(), int(unit.port()));
    QVERIFY(b.wait_line(kDeviceLogLine));
    QCOMPARE(b.lines().first().text, QStringLiteral("连接 %1:%2...").arg(ScriptedPeer::host()).arg(unit.port()));
    b.bar.toggle_connection();
}

QTEST_MAIN(TestConnectionBar)
#include "test_connection_bar.moc"
