// uses-discovery-ports: binds UDP 8082 (through the scanner) and 5000 (the responder).
//
// Hostile input from the network, end to end on loopback: datagrams of random bytes at
// the scanner's port, a control answer whose length field promises 65,535 bytes that
// never come, and a unit whose texts hold HTML.

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include "device_io/continuous_discovery.h"
#include "device_io/socket.h"
#include "device_io/sync_exchange.h"
#include "device_io/tcp_client.h"
#include "support/discovery_ports.h"
#include "support/discovery_responder.h"
#include "support/log_reader.h"
#include "support/production_tool_probe.h"
#include "support/scripted_peer.h"
#include "window/production_tool.h"

using namespace korvane;

using namespace peer;

namespace {

QByteArray random_bytes(quint32 seed, int size) {
    QRandomGenerator rng(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

// A header that says 65,535 bytes follow; then only `sent` of them.
QByteArray endless_answer_start(int sent) {
    QByteArray header(FRAME_HEADER_SIZE, '\0');
    const uchar bytes[] = {0x55, 0xAA, 0x55, 0xAA, 0x01, TCP_CMD_NET_CONFIG_GET, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0};
    memcpy(header.data(), bytes, sizeof bytes);
    return header + QByteArray(sent, '\x11');
}

// A log panel's document that notes every resource it is asked to load.
class RecordingDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;
    QList<QUrl> requested;

protected:
    QVariant loadResource(int type, const QUrl &name) override {
        requested << name;
        return QTextDocument::loadResource(type, name);
    }
};

// Everything in the document that is more than text: images, links, tables, lists.
int rich_elements(const QTextDocument *doc) {
    int found = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.textList())
            ++found;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() || format.isAnchor() || format.isTableCellFormat())
                ++found;
        }
    }
    return found;
}

}  // namespace

class HostileInputTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void random_datagrams_of_4096_bytes_report_nothing();
    void answer_promising_65535_bytes_is_dropped_and_the_client_goes_on();
    void sync_exchange_with_an_answer_promising_65535_bytes_data();
    void sync_exchange_with_an_answer_promising_65535_bytes();
    void unit_texts_holding_html_show_as_text_and_load_nothing();
};

void HostileInputTest::random_datagrams_of_4096_bytes_report_nothing() {
    DiscoveryResponder responder;
    QString error;
    QVERIFY2(responder.start(&error), qPrintable(error));
    const UnitAnswer real = numbered_unit(1), late = numbered_unit(2);
    QVERIFY(responder.add_unit(real.mac_text(), build_discovery_answer(real), "127.0.0.2", 1, &error));

    ContinuousDiscovery scanner(QStringLiteral("127.0.0"));
    QList<DeviceInfo> reported;
    QStringList errors;
    QList<DeviceMap> cycles;
    connect(&scanner, &ContinuousDiscovery::device_found, this, [&](const DeviceInfo &i) { reported << i; });
    connect(&scanner, &ContinuousDiscovery::device_updated, this, [&](const DeviceInfo &i) { reported << i; });
    connect(&scanner, &ContinuousDiscovery::error_occurred, this, [&](const QString &e) { errors << e; });
    connect(&scanner, &ContinuousDiscovery::cycle_complete, this, [&](const DeviceMap &m) { cycles << m; });
    // Once the real unit is in, a burst of random datagrams of the largest size the
    // scanner takes, then a second real unit: it must still be heard after them.
    connect(
        &scanner, &ContinuousDiscovery::device_found, &scanner,
        [&](const DeviceInfo &info) {
            if (info.value("mac") != real.mac_text())
                return;
            for (quint32 seed = 1; seed <= 16; ++seed)
                DiscoveryResponder::send_to_tool(random_bytes(seed, DISCOVERY_RECV_BUFFER), "127.0.0.70");
            DiscoveryResponder::send_to_tool(build_discovery_answer(late), "127.0.0.71");
        },
        Qt::DirectConnection);
    scanner.start();
    QTRY_COMPARE_WITH_TIMEOUT(cycles.size(), 1, waits::EVENT_MS);
    scanner.stop();
    QVERIFY(scanner.wait(waits::EVENT_MS));

    QCOMPARE(QStringList(cycles.at(0).keys()), QStringList({real.mac_text(), late.mac_text()}));
    for (const DeviceInfo &info : reported) {
        QVERIFY(info.value("mac") == real.mac_text() || info.value("mac") == late.mac_text());
        QVERIFY(info.value("source_ip") != QStringLiteral("127.0.0.70"));
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join("; ")));
}

void HostileInputTest::answer_promising_65535_bytes_is_dropped_and_the_client_goes_on() {
    // The unit answers the first request with a header that promises 65,535 bytes and
    // sends 100 of them, keeps the connection open but silent for longer than the
    // receive time-out (0.5 s; the silence is four times that, so that a client thread
    // that a busy machine holds up still sees it run out), and then answers the next
    // request properly.
    const QByteArray good = answer(TCP_CMD_NET_CONFIG_SET, QByteArray(1, '\0'), 2);
    ScriptedPeer unit({{await_frames(1), send(endless_answer_start(100)), pause(2000), await_frames(2), send(good)}});
    TcpClient client;
    QList<QByteArray> payloads;
    QStringList errors;
    int disconnects = 0;
    connect(&client, &TcpClient::data_received, this, [&](const QByteArray &p, const packet_info &) { payloads << p; });
    connect(&client, &TcpClient::error_occurred, this, [&](const QString &e) { errors << e; });
    connect(&client, &TcpClient::disconnected, this, [&] { ++disconnects; });

    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_GET));
    QVERIFY(unit.wait_for_frames(0, 1));
    // Sent at once; the unit reads it during its pause and answers after it, by when
    // the client has given up on the promised bytes.
    QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_SET, QByteArray(40, '\0')));
    QTRY_COMPARE_WITH_TIMEOUT(payloads.size(), 1, waits::EVENT_MS);
    QCOMPARE(payloads.at(0), QByteArray(1, '\0'));
    QVERIFY(client.is_connected());
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join("; ")));
    QCOMPARE(disconnects, 0);
    client.disconnect_from_device();
    QVERIFY(client.wait(waits::EVENT_MS));
    QVERIFY2(unit.problems().isEmpty(), qPrintable(unit.problems().join("; ")));
}

void HostileInputTest::sync_exchange_with_an_answer_promising_65535_bytes_data() {
    QTest::addColumn<bool>("unit_closes");
    QTest::newRow("the unit then closes: what arrived is the answer") << true;
    QTest::newRow("the unit then goes silent: the time-out fails the exchange") << false;
}

void HostileInputTest::sync_exchange_with_an_answer_promising_65535_bytes() {
    QFETCH(bool, unit_closes);
    Script script{await_frames(1), send(endless_answer_start(100))};
    script.push_back(unit_closes ? close() : pause(2000));
    ScriptedPeer unit({script});
    net::Socket sock = net::Socket::tcp();
    QVERIFY(sock.connect(ScriptedPeer::host().toStdString(), unit.port(), waits::EVENT_MS).ok());
    // A silent unit stays so for 2 s, long past the exchange's 0.3 s time-out; a closing
    // unit's end is awaited as long as it takes.
    QVERIFY(sock.set_recv_timeout(unit_closes ? waits::EVENT_MS : 300));

    if (unit_closes) {
        const std::optional<QByteArray> got = _sync_send_recv(sock, TCP_CMD_NET_CONFIG_GET);
        QVERIFY(got.has_value());
        QCOMPARE(*got, QByteArray(100, '\x11'));
        return;
    }
    try {
        _sync_send_recv(sock, TCP_CMD_NET_CONFIG_GET);
        QFAIL("the exchange did not fail");
    } catch (const ExchangeError &e) {
        QCOMPARE(QString::fromLocal8Bit(e.what()), QString::fromLatin1(net::TIMEOUT_TEXT));
    }
}

void HostileInputTest::unit_texts_holding_html_show_as_text_and_load_nothing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An image that the window could really load, were any markup let through.
    QImage(4, 4, QImage::Format_RGB32).save(dir.filePath(QStringLiteral("x.png")));

    UnitAnswer hostile = numbered_unit(7);
    hostile.product_name = "<img src=x.png>";
    hostile.product_model = "<b>R20</b>";
    hostile.part_number = "<a href=\"file:x\">P</a><ul><li>";
    DiscoveryResponder responder;
    QString error;
    QVERIFY2(responder.start(&error), qPrintable(error));
    QVERIFY(responder.add_unit(hostile.mac_text(), build_discovery_answer(hostile), "127.0.0.9", 1, &error));

    ProductionTool window(dir.path());
    ProductionToolProbe probe(window);
    auto *doc = new RecordingDocument(probe.log_text());
    doc->setBaseUrl(QUrl::fromLocalFile(dir.path() + QLatin1Char('/')));
    probe.log_text()->setDocument(doc);
    probe.conn_ip()->setText(QStringLiteral("127.0.0.1"));
    window.show();
    probe.btn_scan_start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(probe.device_table()->rowCount(), 1, waits::EVENT_MS);
    probe.btn_scan_stop()->click();

    // The log: the new unit's line, its texts as they came.
    const QString line = QStringLiteral(
        "[NEW #1] 10.10.10.100  SN=024B01000007  PN=<a href=\"file:x\">P</a><ul><li>  "
        "内部编号=SN00007  FW=1.2.3.4");
    QVERIFY2(log_has(probe.log_text(), line), qPrintable(log_texts(probe.log_text()).join('\n')));
    QVERIFY2(doc->requested.isEmpty(), qPrintable(doc->requested.value(0).toString()));
    QCOMPARE(rich_elements(doc), 0);

    // The product name and model become the PN's brand and model in both previews.
    for (const QLabel *label : {probe.single_pn_preview(), probe.batch_pn_preview()}) {
        QVERIFY2(label->text().startsWith(QStringLiteral("PN: <img src=x.png>-<b>R20</b>-")),
                 qPrintable(label->text()));
        QVERIFY(Qt::mightBeRichText(label->text()));  // as markup it would show the image
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    const QString preview = probe.single_pn_preview()->text();

    // The check can see a load: the same texts as markup do ask for the image.
    QTextEdit markup;
    auto *control = new RecordingDocument(&markup);
    control->setBaseUrl(doc->baseUrl());
    markup.setDocument(control);
    markup.append(preview);
    QVERIFY(!control->requested.isEmpty());
    QVERIFY(rich_elements(control) > 0);
}

QTEST_MAIN(HostileInputTest)
#include "test_hostile_input.moc"
