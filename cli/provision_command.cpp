// provision: one unit through the single-unit flow the window's single panel runs, with
// the same checks before anything is sent (ledger ready, a unit at the address, the
// shared ledger's reservation), the same row, and the reboot unless --no-reboot.

#include <QDate>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/json_lines.h"
#include "cli/label_sink.h"
#include "cli/ledger_json.h"
#include "cli/station.h"
#include "cli/terminal.h"
#include "cli/unit_lookup.h"
#include "device_io/tcp_client.h"
#include "provisioning/single_unit_flow.h"
#include "records/identity.h"
#include "shared_ledger/ledger_store.h"

namespace korvane::cli {

namespace {

constexpr int CONNECT_TIMEOUT_MS = 3000;
// The flow waits for each answer without a limit of its own (the window's operator
// presses again); a script needs an end.
constexpr int FLOW_LIMIT_MS = 15000;

QString outcome_name(SingleUnitFlow::Outcome outcome) {
    switch (outcome) {
    case SingleUnitFlow::Outcome::Unreadable:
        return QStringLiteral("unreadable");
    case SingleUnitFlow::Outcome::SubnetRejected:
        return QStringLiteral("subnet_rejected");
    case SingleUnitFlow::Outcome::WriteFailed:
        return QStringLiteral("write_failed");
    case SingleUnitFlow::Outcome::Written:
        return QStringLiteral("written");
    case SingleUnitFlow::Outcome::Abandoned:
        return QStringLiteral("no_answer");
    }
    return QString();
}

}  // namespace

int run_provision(const QCommandLineParser &parser) {
    OptionReader options(parser);
    const QString address = options.positional_address(QStringLiteral("provision"));
    const quint16 port = quint16(options.number(QStringLiteral("port"), 1, 65535, TCP_DEFAULT_PORT));
    const bool assign_mac = options.is_set(QStringLiteral("mac-model"));
    if (assign_mac != options.is_set(QStringLiteral("mac-seq")))
        options.refuse(QStringLiteral("--mac-model and --mac-seq go together / 需同时给出"));
    options.model_code(QStringLiteral("mac-model"));
    const qint64 mac_seq = options.number(QStringLiteral("mac-seq"), 0, 16777215, 0);
    const QString new_ip = options.address(QStringLiteral("ip"));
    const int batch_no = int(options.number(QStringLiteral("batch-no"), 1, 26, 1));
    const qint64 seq = options.number(QStringLiteral("seq"), 1, 65535, 1);
    if (!options.error().isEmpty())
        return usage_error(options.error());
    const JsonLines json(parser.isSet(QStringLiteral("json")));
    const bool reboot = !parser.isSet(QStringLiteral("no-reboot"));

    Station station(parser.value(QStringLiteral("dir")));
    // The unit's row must be possible before the unit gets a new identity.
    const QString not_ready = station.opened();
    if (!not_ready.isEmpty())
        return refused(not_ready);

    TcpClient client;
    client.connect_timeout_ms = CONNECT_TIMEOUT_MS;
    QString client_error;
    bool connected = false;
    // Before the connection, the client's error is the refusal's reason; afterwards a line.
    // Received on this thread: the receive loop reports its failures from its own.
    QObject here;
    QObject::connect(&client, &TcpClient::error_occurred, &here, [&client_error, &connected](const QString &message) {
        client_error = message;
        if (connected)
            say(message);
    });
    connected = client.connect_to_device(address, port);
    if (!connected)
        return refused(QStringLiteral("no unit at %1:%2 (%3) / 该地址无设备").arg(address).arg(port).arg(client_error));
    const auto close_connection = [&client] {
        if (client.is_connected())
            client.disconnect_from_device();
        client.wait();
    };

    const UnitIdentity identity = unit_identity(address);
    if (!identity.heard)
        say(QStringLiteral("No discovery answer from %1: PN brand and model %2-%3 / 未收到发现应答")
                .arg(address, identity.brand, identity.model));
    const QString pn = assemble_pn(identity.brand, identity.model, batch_no, QDate::currentDate());
    const QString ic = internal_code(batch_num_to_letter(batch_no), seq);
    const SinglePlan plan = plan_single_provision(assign_mac, parser.value(QStringLiteral("mac-model")),
                                                  quint32(mac_seq), !new_ip.isEmpty(), new_ip, pn, ic);
    if (!plan.pending) {
        close_connection();
        return usage_error(plan.error);
    }

    if (plan.pending->assign_mac) {
        if (const auto mac = generated_mac_identity(plan.pending->mac_str)) {
            QString granted;
            const QString refusal = station.reserve(mac->first, {mac->second}, &granted);
            if (!refusal.isEmpty()) {
                close_connection();
                return refused(refusal);
            }
            if (!granted.isEmpty())
                say(granted);
        }
    }

    SingleUnitFlow flow(&client, &station.ledger());
    QObject::connect(&flow, &SingleUnitFlow::line, [](const QString &text, SingleUnitFlow::LineKind) { say(text); });
    SingleUnitFlow::Result result;
    QEventLoop loop;
    QObject::connect(&flow, &SingleUnitFlow::ended, &loop, [&](const SingleUnitFlow::Result &r) {
        result = r;
        loop.quit();
    });
    const auto give_up = [&flow] {
        if (!flow.running())
            return;
        const QString step = flow.pending()->step;
        flow.abandon();
        say(abandoned_flow_line(step));
    };
    QObject::connect(&client, &TcpClient::disconnected, &loop, give_up);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, give_up);
    limit.start(FLOW_LIMIT_MS);
    flow.start(*plan.pending, [address] { return address; });
    if (flow.running())
        loop.exec();

    const bool written = result.outcome == SingleUnitFlow::Outcome::Written;
    if (written) {
        if (reboot)
            flow.reboot();
        else
            flow.skip_reboot();
    }
    close_connection();

    LabelSink labels(parser.value(QStringLiteral("label-pdf")));
    if (labels.enabled() && !result.row.isEmpty()) {
        for (const QString &line : labels.add(result.row))
            say(line);
    }

    QJsonObject event{{QStringLiteral("outcome"), outcome_name(result.outcome)},
                      {QStringLiteral("status"), result.status},
                      {QStringLiteral("part_number"), result.plan.part_number},
                      {QStringLiteral("internal_code"), result.plan.internal_code},
                      {QStringLiteral("rebooted"), written && reboot}};
    if (!result.row.isEmpty())
        event.insert(QStringLiteral("row"), ledger_row_json(result.row));
    if (!result.ledger_problem.isEmpty())
        event.insert(QStringLiteral("ledger_error"), result.ledger_problem);
    json.event(QStringLiteral("provisioned"), event);
    return written && result.ledger_problem.isEmpty() ? EXIT_DONE : EXIT_UNIT_FAILED;
}

}  // namespace korvane::cli
