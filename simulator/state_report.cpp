/*
 * Turns a snapshot of a unit into JSON and writes JSON objects to disk as whole files.
 * unit_report() works on one copy of the unit's state, so the counts and the three configurations
 * belong to the same moment; the phase and address are asked for separately.
 */
#include "simulator/state_report.h"

#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

#include "simulator/simulated_unit.h"

namespace unitsim {

namespace {
QString qs(const std::string &s) { return QString::fromStdString(s); }
}  // namespace

QJsonObject record_json(const NetRecord &r) {
    QJsonObject o;
    o.insert("local_ip", qs(ip_text(r.local_ip)));
    o.insert("gateway", qs(ip_text(r.gateway)));
    o.insert("subnet", qs(ip_text(r.subnet)));
    o.insert("broadcast", qs(ip_text(r.broadcast)));
    o.insert("remote_ip", qs(ip_text(r.remote_ip)));
    o.insert("mac", qs(mac_text(r.mac)));
    o.insert("tcp_port", r.tcp_port);
    o.insert("udp_port", r.udp_port);
    o.insert("remote_udp_port", r.remote_udp_port);
    o.insert("discovery_port", r.discovery_port);
    o.insert("broadcast_port", r.broadcast_port);
    o.insert("config_source", r.config_source);
    o.insert("use_flash_config", r.use_flash_config);
    return o;
}

QJsonObject unit_report(const SimulatedUnit &unit) {
    const UnitState s = unit.state();
    const UnitProfile &p = s.profile();
    QJsonObject o;
    o.insert("index", unit.index());
    o.insert("phase", phase_name(unit.phase()));
    o.insert("address", qs(unit.bound_address()));
    o.insert("tcp_port", s.active().tcp_port);
    o.insert("product_name", qs(p.product_name));
    o.insert("product_model", qs(p.product_model));
    char fw[32];
    std::snprintf(fw, sizeof(fw), "%u.%u.%u.%u", p.firmware[0], p.firmware[1], p.firmware[2], p.firmware[3]);
    o.insert("firmware", fw);
    // Comes from the profile, while serial_number below comes from the stored field, so the two
    // can differ.
    o.insert("factory_serial", qs(p.serial_number));
    o.insert("serial_number", qs(field_text(s.serial_field().data(), s.serial_field().size())));
    o.insert("part_number", qs(field_text(s.part_number_field().data(), s.part_number_field().size())));
    o.insert("serial_field_hex", qs(to_hex(s.serial_field())));
    o.insert("part_number_field_hex", qs(to_hex(s.part_number_field())));
    o.insert("product_info_written", s.product_info_written());
    o.insert("boots", s.boots());
    QJsonObject counts;
    for (const auto &c : s.command_counts()) {
        char key[8];
        // Two digits at least, so command 5 becomes 0x05 and the keys sort in the order of the
        // codes.
        std::snprintf(key, sizeof(key), "0x%02X", c.first);
        counts.insert(key, c.second);
    }
    o.insert("commands", counts);
    o.insert("active", record_json(s.active()));
    o.insert("config", record_json(s.config()));
    o.insert("flash", record_json(s.flash()));
    return o;
}

bool write_json_file(const QString &path, const QJsonObject &object, QString *error) {
    QSaveFile file(path);
    // Without the fallback, a directory that takes no temporary file makes open() fail, instead of
    // the target being overwritten in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // The result is not tested here because QSaveFile remembers a failed write: commit() then
    // returns false and leaves the old file as it was.
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace unitsim
