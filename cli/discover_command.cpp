// discover: the units that answer a broadcast on the subnet of --address, as a table or
// one JSON object per unit.

#include <QJsonObject>
#include <algorithm>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/json_lines.h"
#include "cli/terminal.h"
#include "cli/unit_lookup.h"
#include "records/identity.h"

namespace korvane::cli {

namespace {

// Units in address order, as a person reads a rack.
QList<DeviceInfo> in_address_order(const DeviceMap &units) {
    QList<DeviceInfo> list = units.values();
    const auto key = [](const DeviceInfo &info) {
        const auto bytes = parse_ipv4(info.value(QStringLiteral("ip")).toString());
        return bytes ? QByteArray(*bytes) : QByteArray(4, '\xff');
    };
    std::stable_sort(list.begin(), list.end(),
                     [&key](const DeviceInfo &a, const DeviceInfo &b) { return key(a) < key(b); });
    return list;
}

// The columns a terminal gives the text: East Asian characters take two.
int display_width(const QString &text) {
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x2E80 ? 2 : 1;
    return width;
}

QString padded(const QString &text, int width) {
    return text + QString(qMax(0, width - display_width(text)), QLatin1Char(' '));
}

QString table_of(const QList<DeviceInfo> &units) {
    const QStringList columns{QStringLiteral("ip"),
                              QStringLiteral("mac"),
                              QStringLiteral("product_name"),
                              QStringLiteral("product_model"),
                              QStringLiteral("serial_number"),
                              QStringLiteral("firmware"),
                              QStringLiteral("part_number")};
    const QStringList headers{QStringLiteral("IP"),         QStringLiteral("MAC"),       QStringLiteral("Name/名称"),
                              QStringLiteral("Model/型号"), QStringLiteral("SN/序列号"), QStringLiteral("FW/固件"),
                              QStringLiteral("PN")};
    QList<QStringList> rows{headers};
    for (const DeviceInfo &info : units) {
        QStringList row;
        for (const QString &c : columns)
            row << info.value(c).toString();
        rows << row;
    }
    QList<int> widths;
    for (int c = 0; c < columns.size(); ++c) {
        int w = 0;
        for (const QStringList &row : rows)
            w = qMax(w, display_width(row.at(c)));
        widths << w;
    }
    QStringList lines;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (int c = 0; c < row.size(); ++c)
            cells << padded(row.at(c), widths.at(c));
        lines << cells.join(QStringLiteral("  ")).trimmed();
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

int run_discover(const QCommandLineParser &parser) {
    OptionReader options(parser);
    const QString address = options.address(QStringLiteral("address"), QStringLiteral("10.10.10.100"));
    const qint64 seconds = options.number(QStringLiteral("seconds"), 1, 3600, 2);
    if (!options.error().isEmpty())
        return usage_error(options.error());
    const JsonLines json(parser.isSet(QStringLiteral("json")));

    QString error;
    const QList<DeviceInfo> units = in_address_order(discover_units(subnet_of(address), double(seconds), &error));
    if (!error.isEmpty())
        say(error);
    if (json.enabled()) {
        for (const DeviceInfo &info : units) {
            QJsonObject unit;
            for (const QString &field : answer_fields())
                unit.insert(field, QJsonValue::fromVariant(info.value(field)));
            json.write(unit);
        }
    } else if (!units.isEmpty()) {
        print(table_of(units));
    }
    say(QStringLiteral("%1 unit(s) answered on %2.255 / 台设备应答").arg(units.size()).arg(subnet_of(address)));
    return EXIT_DONE;
}

}  // namespace korvane::cli
