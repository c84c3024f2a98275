/*
 * Drives one TcpClient by hand and shows what comes back from it. A click only asks the client to
 * connect or disconnect; the buttons, the status and the device line change when the client's own
 * signals arrive, so they follow the connection and not the click. After a connection a
 * configuration query goes out by itself, and its answer comes back through on_data, which sorts
 * answers by command number. A flow that reads its own answers calls hold_answers first and
 * release_answers when it is done.
 */
#include "window/connection_bar.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "device_io/tcp_client.h"
#include "protocol/net_config.h"
#include "records/identity.h"
#include "records/log.h"

namespace korvane {

namespace {

// The button's colour and text name what the next click does: green offers to connect, red to
// disconnect. on_connected and on_disconnected swap both together.
const char *const STYLE_CONNECT = "background-color: #4CAF50; color: white; font-weight: bold;";
const char *const STYLE_DISCONNECT = "background-color: #f44336; color: white; font-weight: bold;";
const char *const STYLE_STATUS_OFF = "color: red; font-weight: bold;";
const char *const STYLE_STATUS_ON = "color: green; font-weight: bold;";
const char *const DEVICE_LINE_IDLE = "设备: (未连接)";
// A unit chosen elsewhere (the Discover tab's "选中 → 连接"): the Provision tab and the
// filled fields are on screen before the connection starts.
constexpr int CONNECT_DELAY_MS = 100;
// The first query waits for the unit to settle after the connection.
constexpr int QUERY_DELAY_MS = 200;

}  // namespace

// The client and the log are kept by reference and must outlive the bar. All widgets are made
// before the client's signals are connected, since the handlers write to them without a null
// check.
ConnectionBar::ConnectionBar(TcpClient &client, Log &log, QWidget *parent)
    : QWidget(parent), client_(client), log_(log) {
    // The bar and the device line sit in the window's column with its spacing.
    auto *column = new QVBoxLayout(this);
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);

    auto *bar = new QGroupBox(QStringLiteral("设备连接"));
    bar->setMaximumHeight(60);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);

    row->addWidget(new QLabel(QStringLiteral("IP:")));
    ip_ = new QLineEdit(QStringLiteral("10.10.10.100"));
    ip_->setObjectName(QStringLiteral("conn_ip"));
    ip_->setMaximumWidth(150);
    // Connected after the default address is in the field, so building the bar emits no
    // address_changed.
    connect(ip_, &QLineEdit::textChanged, this, &ConnectionBar::address_changed);
    row->addWidget(ip_);

    row->addWidget(new QLabel(QStringLiteral("Port:")));
    port_ = new QSpinBox;
    port_->setObjectName(QStringLiteral("conn_port"));
    // The range keeps the port within 16 bits, which the cast in toggle_connection relies on.
    port_->setRange(1, 65535);
    port_->setValue(TCP_DEFAULT_PORT);
    port_->setMaximumWidth(80);
    row->addWidget(port_);

    connect_button_ = new QPushButton(QStringLiteral("连接"));
    connect_button_->setObjectName(QStringLiteral("btn_connect"));
    connect_button_->setStyleSheet(QString::fromLatin1(STYLE_CONNECT));
    row->addWidget(connect_button_);

    query_button_ = new QPushButton(QStringLiteral("查询配置"));
    query_button_->setObjectName(QStringLiteral("btn_query"));
    query_button_->setEnabled(false);
    row->addWidget(query_button_);

    status_ = new QLabel(QStringLiteral("● 未连接"));
    status_->setObjectName(QStringLiteral("conn_status"));
    status_->setStyleSheet(QString::fromLatin1(STYLE_STATUS_OFF));
    row->addWidget(status_);
    row->addStretch();
    column->addWidget(bar, 0);

    device_line_ = new QLabel(QString::fromUtf8(DEVICE_LINE_IDLE));
    device_line_->setObjectName(QStringLiteral("device_info_label"));
    device_line_->setFixedHeight(28);
    device_line_->setStyleSheet(
        QStringLiteral("padding: 4px; background: #E3F2FD; border-radius: 4px; font-family: Consolas;"));
    column->addWidget(device_line_, 0);

    connect(connect_button_, &QPushButton::clicked, this, &ConnectionBar::toggle_connection);
    connect(query_button_, &QPushButton::clicked, this, &ConnectionBar::query_device_config);
    connect(&client_, &TcpClient::connected, this, &ConnectionBar::on_connected);
    connect(&client_, &TcpClient::disconnected, this, &ConnectionBar::on_disconnected);
    // An error is only logged. The buttons stay as they are until the client reports connected or
    // disconnected.
    connect(&client_, &TcpClient::error_occurred, this, [this](const QString &message) { log_.err(message); });
    release_answers();
}

// Returned untrimmed, so a caller that parses it has to strip the blanks itself.
QString ConnectionBar::address() const { return ip_->text(); }

int ConnectionBar::port() const { return port_->value(); }

// The fields must be filled first: toggle_connection takes no arguments and reads them when the
// timer fires. A text that differs from the old one also emits address_changed at once, before the
// connection starts.
void ConnectionBar::connect_to(const QString &address, int port) {
    ip_->setText(address);
    port_->setValue(port);
    QTimer::singleShot(CONNECT_DELAY_MS, this, &ConnectionBar::toggle_connection);
}

// Takes off only the answers. Connecting, disconnecting and errors are still followed, so the
// buttons stay right while a flow runs.
void ConnectionBar::hold_answers() { disconnect(&client_, &TcpClient::data_received, this, &ConnectionBar::on_data); }

void ConnectionBar::release_answers() {
    // Unique, because a release without a hold before it would otherwise connect on_data twice and
    // report each answer twice. Holds are not counted: one release ends them all.
    connect(&client_, &TcpClient::data_received, this, &ConnectionBar::on_data, Qt::UniqueConnection);
}

// Decides by the client's state, not by the button's text, and leaves the widgets to the client's
// signals.
void ConnectionBar::toggle_connection() {
    if (client_.is_connected()) {
        client_.disconnect_from_device();
        return;
    }
    const QString ip = ip_->text().trimmed();
    const int port = port_->value();
    log_.msg(QStringLiteral("连接 %1:%2...").arg(ip).arg(port));
    client_.connect_to_device(ip, static_cast<quint16>(port));
}

// Logged only when send_command reports success. The answer arrives later in on_data, unless the
// answers are held.
void ConnectionBar::query_device_config() {
    if (client_.send_command(TCP_CMD_NET_CONFIG_GET))
        log_.msg(QStringLiteral("Querying device config..."));
}

void ConnectionBar::on_connected() {
    status_->setText(QStringLiteral("● 已连接"));
    status_->setStyleSheet(QString::fromLatin1(STYLE_STATUS_ON));
    connect_button_->setText(QStringLiteral("断开"));
    connect_button_->setStyleSheet(QString::fromLatin1(STYLE_DISCONNECT));
    query_button_->setEnabled(true);
    log_.ok(QStringLiteral("已连接 %1:%2").arg(ip_->text()).arg(port_->value()));
    emit status_message(QStringLiteral("已连接"));
    QTimer::singleShot(QUERY_DELAY_MS, this, &ConnectionBar::query_device_config);
}

void ConnectionBar::on_disconnected() {
    status_->setText(QStringLiteral("● 未连接"));
    status_->setStyleSheet(QString::fromLatin1(STYLE_STATUS_OFF));
    connect_button_->setText(QStringLiteral("连接"));
    connect_button_->setStyleSheet(QString::fromLatin1(STYLE_CONNECT));
    query_button_->setEnabled(false);
    // Cleared so that the line does not go on showing a unit that is no longer connected.
    device_line_->setText(QString::fromUtf8(DEVICE_LINE_IDLE));
    log_.msg(QStringLiteral("已断开连接"));
    emit status_message(QStringLiteral("未连接"));
}

void ConnectionBar::on_data(const QByteArray &payload, const packet_info &info) {
    switch (info.cmd) {
    case TCP_CMD_NET_CONFIG_GET:
        show_config(payload);
        break;
    case TCP_CMD_NET_CONFIG_SET:
        report_set(payload);
        break;
    case TCP_CMD_NET_CONFIG_SAVE_FLASH:
        report_save(payload);
        break;
    default:
        // At least two hex digits: a command of 10 is logged as 0x0A.
        log_.msg(QStringLiteral("Response cmd=0x%1 len=%2")
                     .arg(QString::number(info.cmd, 16).toUpper().rightJustified(2, QLatin1Char('0')))
                     .arg(payload.size()));
        break;
    }
}

void ConnectionBar::show_config(const QByteArray &payload) {
    // Checked before any byte is read, so at(0) below never meets an empty payload. 35 bytes are
    // refused, 36 are read.
    if (payload.size() < 36) {
        log_.err(QStringLiteral("Config response too short: %1 bytes").arg(payload.size()));
        return;
    }
    // Any first byte but 1 is a refusal, and the device line keeps its earlier text.
    if (static_cast<quint8>(payload.at(0)) != 1) {
        log_.err(QStringLiteral("Device returned error for config query"));
        return;
    }
    // The netcfg offsets count from the start of the record, so each read adds where the record
    // begins in the payload.
    const int base = NET_CONFIG_RECORD_OFFSET;
    const QString local_ip = ip_to_str(payload.mid(base + netcfg::LOCAL_IP, 4));
    const QString gateway = ip_to_str(payload.mid(base + netcfg::GATEWAY, 4));
    const QString subnet = ip_to_str(payload.mid(base + netcfg::SUBNET, 4));
    const QString remote_ip = ip_to_str(payload.mid(base + netcfg::REMOTE_IP, 4));
    const QString mac = mac_to_str(payload.mid(base + netcfg::MAC, 6));
    const quint16 tcp_port = read_u16_le(payload, base + netcfg::TCP_PORT);
    const quint16 udp_port = read_u16_le(payload, base + netcfg::UDP_PORT);
    const quint16 remote_udp_port = read_u16_le(payload, base + netcfg::REMOTE_UDP_PORT);

    // The four texts fill %1 to %4 in one call; each later arg fills the lowest marker left. The
    // order of the calls therefore decides what lands in %5 to %8.
    device_line_->setText(QStringLiteral("Device:  MAC=%1   IP=%2   GW=%3   Subnet=%4   TCP=%5   UDP=%6   Remote=%7:%8")
                              .arg(mac, local_ip, gateway, subnet)
                              .arg(tcp_port)
                              .arg(udp_port)
                              .arg(remote_ip)
                              .arg(remote_udp_port));
    log_.ok(QStringLiteral("Device: MAC=%1  IP=%2  GW=%3").arg(mac, local_ip, gateway));
}

// These two count a first byte of 1 as success. Only answers that no flow waits for
// reach them; both provisioning flows read their own answers with the units' rule.
void ConnectionBar::report_set(const QByteArray &payload) {
    // The empty test comes first because at(0) needs a byte; an empty answer counts as rejected.
    if (!payload.isEmpty() && static_cast<quint8>(payload.at(0)) == 1)
        log_.ok(QStringLiteral("[OK] Config written to device"));
    else
        log_.err(QStringLiteral("[FAIL] Config write rejected by device"));
}

// Judged as in report_set: an empty answer, or a first byte other than 1, is logged as a failed
// save.
void ConnectionBar::report_save(const QByteArray &payload) {
    if (!payload.isEmpty() && static_cast<quint8>(payload.at(0)) == 1)
        log_.ok(QStringLiteral("[OK] Config saved to Flash"));
    else
        log_.err(QStringLiteral("[FAIL] Flash save failed"));
}

}  // namespace korvane
