// show: one unit's network configuration, read over its control connection.

#include <QJsonObject>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/json_lines.h"
#include "cli/terminal.h"
#include "device_io/socket.h"
#include "device_io/sync_exchange.h"
#include "protocol/frame.h"
#include "protocol/net_config.h"
#include "records/identity.h"

namespace korvane::cli {

namespace {

constexpr int CONNECT_TIMEOUT_MS = 3000;
constexpr int ANSWER_TIMEOUT_MS = 3000;

}  // namespace

int run_show(const QCommandLineParser &parser) {
    OptionReader options(parser);
    const QString address = options.positional_address(QStringLiteral("show"));
    const quint16 port = quint16(options.number(QStringLiteral("port"), 1, 65535, TCP_DEFAULT_PORT));
    if (!options.error().isEmpty())
        return usage_error(options.error());
    const JsonLines json(parser.isSet(QStringLiteral("json")));

    net::Socket socket = net::Socket::tcp();
    const net::ConnectResult connected = socket.connect(address.toStdString(), port, CONNECT_TIMEOUT_MS);
    if (!connected.ok()) {
        return refused(QStringLiteral("no unit at %1:%2 (%3) / 该地址无设备")
                           .arg(address)
                           .arg(port)
                           .arg(connected.message.empty() ? QStringLiteral("no answer")
                                                          : QString::fromStdString(connected.message)));
    }
    socket.set_recv_timeout(ANSWER_TIMEOUT_MS);
    std::optional<QByteArray> answer;
    try {
        answer = _sync_send_recv(socket, TCP_CMD_NET_CONFIG_GET);
    } catch (const ExchangeError &e) {
        say(QStringLiteral("Cannot read device config: %1").arg(QString::fromUtf8(e.what())));
        return EXIT_UNIT_FAILED;
    }
    const std::optional<NetConfig> config = _parse_net_config(answer);
    if (!config) {
        say(QStringLiteral("Cannot read device config (%1 bytes)").arg(answer ? answer->size() : 0));
        return EXIT_UNIT_FAILED;
    }
    if (json.enabled()) {
        json.write(QJsonObject{{QStringLiteral("address"), address},
                               {QStringLiteral("mac"), mac_to_str(config->mac)},
                               {QStringLiteral("ip"), ip_to_str(config->local_ip)},
                               {QStringLiteral("gateway"), ip_to_str(config->gateway)},
                               {QStringLiteral("subnet"), ip_to_str(config->subnet)},
                               {QStringLiteral("broadcast"), ip_to_str(config->broadcast)},
                               {QStringLiteral("tcp_port"), config->tcp_port},
                               {QStringLiteral("udp_port"), config->udp_port},
                               {QStringLiteral("remote_ip"), ip_to_str(config->remote_ip)},
                               {QStringLiteral("remote_udp_port"), config->remote_udp_port},
                               {QStringLiteral("discovery_port"), config->discovery_port},
                               {QStringLiteral("broadcast_port"), config->broadcast_port},
                               {QStringLiteral("config_source"), config->config_source},
                               {QStringLiteral("use_flash_config"), config->use_flash_config}});
    } else {
        print(QStringLiteral("Device:  MAC=%1   IP=%2   GW=%3   Subnet=%4   TCP=%5   UDP=%6   Remote=%7:%8")
                  .arg(mac_to_str(config->mac), ip_to_str(config->local_ip), ip_to_str(config->gateway),
                       ip_to_str(config->subnet))
                  .arg(config->tcp_port)
                  .arg(config->udp_port)
                  .arg(ip_to_str(config->remote_ip))
                  .arg(config->remote_udp_port));
    }
    return EXIT_DONE;
}

}  // namespace korvane::cli
