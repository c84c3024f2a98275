#include "window/scan_document.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "protocol/utf8_text.h"

namespace korvane {

using ordered_json = nlohmann::ordered_json;

namespace {

constexpr int DEFAULT_TCP_PORT = 6000;
// A scan document is two levels deep; anything far deeper is not one, and refusing it
// keeps the recursive parts of the JSON library away from hostile input.
constexpr int MAX_JSON_DEPTH = 32;

const char *const TEXT_MEMBERS[] = {"ip",       "source_ip",   "product_name", "product_model", "serial_number",
                                    "firmware", "part_number", "first_seen"};

// ---- Writing ----------------------------------------------------------------------

std::string utf8(const QString &text) { return text.toStdString(); }

std::string text_member(const DeviceInfo &record, const char *key) {
    const QVariant value = record.value(QLatin1String(key));
    return value.isNull() ? std::string() : utf8(value.toString());
}

int number_member(const DeviceInfo &record, const char *key, int fallback) {
    const QVariant value = record.value(QLatin1String(key));
    bool ok = false;
    const int number = value.toInt(&ok);
    return (!value.isNull() && ok) ? number : fallback;
}

ordered_json unit_object(const QString &mac, const DeviceInfo &record) {
    ordered_json unit = ordered_json::object();
    unit["mac"] = utf8(mac);
    unit["ip"] = text_member(record, "ip");
    unit["source_ip"] = text_member(record, "source_ip");
    unit["tcp_port"] = number_member(record, "tcp_port", DEFAULT_TCP_PORT);
    unit["product_name"] = text_member(record, "product_name");
    unit["product_model"] = text_member(record, "product_model");
    unit["serial_number"] = text_member(record, "serial_number");
    unit["firmware"] = text_member(record, "firmware");
    unit["part_number"] = text_member(record, "part_number");
    unit["first_seen"] = text_member(record, "first_seen");
    unit["_order"] = number_member(record, "_order", 0);
    return unit;
}

// ---- Reading ----------------------------------------------------------------------

// The JSON library has checked that strings are well-formed UTF-8; a U+FEFF that
// begins one is one of its characters (QString::fromStdString would drop it).
QString from_utf8(const std::string &text) { return utf8_to_text(text.data(), int(text.size())); }

QString json_text(const ordered_json &value) {
    return from_utf8(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// A member meant to be text: a string as it is, any other value as its JSON text;
// null counts as missing.
std::optional<QVariant> as_text(const ordered_json &value) {
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return QVariant(from_utf8(value.get<std::string>()));
    return QVariant(json_text(value));
}

// A member meant to be a whole number (ports, rank): anything else counts as missing.
std::optional<QVariant> as_int(const ordered_json &value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                return QVariant(static_cast<int>(n));
            return std::nullopt;
        }
        const auto n = value.get<std::int64_t>();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return QVariant(static_cast<int>(n));
        return std::nullopt;
    }
    if (value.is_number_float()) {
        // The range first: converting a double beyond it (1e300 in a hand-edited file)
        // to an integer type is undefined.
        const double d = value.get<double>();
        if (d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max() && d == std::trunc(d))
            return QVariant(static_cast<int>(d));
    }
    return std::nullopt;
}

// Any other member: kept with its own type where the record can hold it as such.
QVariant as_plain(const ordered_json &value) {
    switch (value.type()) {
    case ordered_json::value_t::null:
        return QVariant();
    case ordered_json::value_t::boolean:
        return QVariant(value.get<bool>());
    case ordered_json::value_t::number_integer:
        return QVariant(static_cast<qlonglong>(value.get<std::int64_t>()));
    case ordered_json::value_t::number_unsigned:
        return QVariant(static_cast<qulonglong>(value.get<std::uint64_t>()));
    case ordered_json::value_t::number_float:
        return QVariant(value.get<double>());
    case ordered_json::value_t::string:
        return QVariant(from_utf8(value.get<std::string>()));
    default:
        return QVariant(json_text(value));
    }
}

bool is_text_member(const std::string &key) {
    for (const char *name : TEXT_MEMBERS)
        if (key == name)
            return true;
    return key == "mac_hex" || key == "last_seen";
}

bool is_int_member(const std::string &key) { return key == "tcp_port" || key == "udp_port" || key == "_order"; }

DeviceInfo unit_record(const ordered_json &entry) {
    DeviceInfo record;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const std::string &key = it.key();
        std::optional<QVariant> value;
        if (key == "mac")
            value = QVariant(from_utf8(it.value().get<std::string>()));
        else if (is_text_member(key))
            value = as_text(it.value());
        else if (is_int_member(key))
            value = as_int(it.value());
        else
            value = as_plain(it.value());
        if (value)
            record.insert(from_utf8(key), *value);
    }
    return record;
}

ordered_json parse_json(const QByteArray &bytes) {
    const ordered_json::parser_callback_t limit_depth = [](int depth, ordered_json::parse_event_t, ordered_json &) {
        if (depth > MAX_JSON_DEPTH)
            throw std::runtime_error("nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        return true;
    };
    return ordered_json::parse(bytes.constBegin(), bytes.constEnd(), limit_depth);
}

// The library prefixes its messages with an id in brackets; the operator needs the rest.
QString exception_text(const std::exception &e) {
    std::string text = e.what();
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string::npos)
            text.erase(0, end + 2);
    }
    return from_utf8(text);
}

// The top level: the saved time and the list of entries, or why it is not a document.
struct TopLevel {
    ordered_json devices = ordered_json::array();
    QString saved_at = QStringLiteral("?");
    QString error;
};

TopLevel read_top_level(const QByteArray &bytes) {
    TopLevel top;
    ordered_json document;
    try {
        document = parse_json(bytes);
    } catch (const std::exception &e) {
        top.error = QStringLiteral("not valid JSON: %1").arg(exception_text(e));
        return top;
    }
    if (!document.is_object()) {
        top.error = QStringLiteral("the file does not hold a JSON object");
        return top;
    }
    const auto saved = document.find("saved_at");
    if (saved != document.end() && !saved->is_null())
        top.saved_at = saved->is_string() ? from_utf8(saved->get<std::string>()) : json_text(*saved);
    const auto devices = document.find("devices");
    if (devices != document.end()) {
        if (!devices->is_array()) {
            top.error = QStringLiteral("\"devices\" is not a list");
            return top;
        }
        top.devices = std::move(*devices);
    }
    return top;
}

std::optional<QByteArray> read_file(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

QByteArray scan_document(const QStringList &order, const QMap<QString, DeviceInfo> &info, const QDateTime &saved_at) {
    ordered_json document = ordered_json::object();
    document["saved_at"] = utf8(saved_at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    ordered_json devices = ordered_json::array();
    for (const QString &mac : order)
        devices.push_back(unit_object(mac, info.value(mac)));
    document["devices"] = std::move(devices);
    QByteArray text = QByteArray::fromStdString(document.dump(2, ' ', false, ordered_json::error_handler_t::replace));
#ifdef _WIN32
    // Text files on Windows end their lines with CR LF; JSON strings never hold a raw LF.
    text.replace("\n", "\r\n");
#endif
    return text;
}

ScanCacheContents parse_scan_document(const QByteArray &bytes) {
    ScanCacheContents contents;
    TopLevel top = read_top_level(bytes);
    contents.saved_at = top.saved_at;
    if (!top.error.isEmpty()) {
        contents.error = top.error;
        return contents;
    }
    contents.entry_count = static_cast<int>(top.devices.size());
    int number = 0;
    for (const ordered_json &entry : top.devices) {
        ++number;
        if (!entry.is_object()) {
            contents.error = QStringLiteral("device entry %1 is not an object").arg(number);
            return contents;
        }
        const auto mac = entry.find("mac");
        if (mac == entry.end() || !mac->is_string() || mac->get<std::string>().empty()) {
            contents.error = QStringLiteral("device entry %1 has no \"mac\"").arg(number);
            return contents;
        }
        contents.units.append(unit_record(entry));
    }
    return contents;
}

ScanCacheContents read_scan_document(const QString &path) {
    QString error;
    const std::optional<QByteArray> bytes = read_file(path, &error);
    if (!bytes) {
        ScanCacheContents contents;
        contents.error = error;
        return contents;
    }
    return parse_scan_document(*bytes);
}

std::optional<ScanCacheOffer> read_scan_cache_offer(const QString &path) {
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QString error;
    const std::optional<QByteArray> bytes = read_file(path, &error);
    if (!bytes)
        return std::nullopt;
    const TopLevel top = read_top_level(*bytes);
    if (!top.error.isEmpty() || top.devices.empty())
        return std::nullopt;
    return ScanCacheOffer{static_cast<int>(top.devices.size()), top.saved_at};
}

RestoreResult restore_scan_units(QStringList &order, QMap<QString, DeviceInfo> &info, const QList<DeviceInfo> &units) {
    RestoreResult result;
    for (DeviceInfo record : units) {
        const QString mac = record.value(QStringLiteral("mac")).toString();
        if (info.contains(mac) || order.contains(mac)) {
            result.duplicates.append(mac);
            continue;
        }
        record.insert(QStringLiteral("_online"), false);
        if (!record.contains(QStringLiteral("_order")))
            record.insert(QStringLiteral("_order"), order.size() + 1);
        order.append(mac);
        info.insert(mac, record);
        result.restored.append(mac);
    }
    return result;
}

}  // namespace korvane
