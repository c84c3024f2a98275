#pragma once
// End-to-end test helpers: the real window on a temporary program directory, a line of
// simulated units running in the test's own process (the simulator's library, with
// its own codec: nothing of the tool's protocol code is on the units' side), and the
// ledger file read back from its bytes.
//
// Header-only: only the tests that link unit_sim_core include it.

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QList>
#include <QRegularExpression>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "simulator/address_keeper.h"
#include "simulator/event_log.h"
#include "simulator/fault_plan.h"
#include "simulator/unit_line.h"
#include "support/production_tool_probe.h"
#include "window/production_tool.h"

namespace e2e {

// A line of `units` simulated units that all answer at `factory_ip`, one at a time as on
// the floor, on TCP port 6000, each back 100 ms after its reboot.
inline unitsim::LineOptions line_at(const QString &factory_ip, int units) {
    unitsim::LineOptions o;
    o.units = units;
    o.line_mode = true;
    o.first_ip = *unitsim::parse_ip(factory_ip.toStdString());
    o.tcp_port = 6000;
    o.reboot_ms = 100;
    return o;
}

// The batch panel set for `units` units from sequence number `first_sn`, found at
// `unit_ip`, given new MACs (model 01) and new IPs from `first_new_ip`.
inline void fill_batch_panel(const korvane::ProductionToolProbe &probe, const QString &unit_ip, int first_sn, int units,
                             const QString &first_new_ip) {
    probe.conn_ip()->setText(unit_ip);
    probe.batch_start_sn()->setValue(first_sn);
    probe.batch_count()->setValue(units);
    probe.batch_assign_mac()->setChecked(true);
    probe.batch_model()->setText(QStringLiteral("01"));
    probe.batch_assign_ip()->setChecked(true);
    probe.batch_base_ip()->setText(first_new_ip);
}

// A line of simulated units on loopback, stopped when the object goes.
class SimLine {
public:
    // faults: flags as on the simulator's command line, e.g. "2:refuse-get".
    explicit SimLine(const unitsim::LineOptions &options, const QStringList &faults = {}) {
        unitsim::FaultPlan plan;
        for (const QString &f : faults) {
            std::string why;
            if (!plan.add_flag(f.toStdString(), &why))
                problem_ += QStringLiteral("fault %1: %2; ").arg(f, QString::fromStdString(why));
        }
        line_ = std::make_unique<unitsim::UnitLine>(options, plan, &log_, &addresses_);
    }
    ~SimLine() { line_->stop(); }

    // Starts the units; false (with problem() saying why) when a fault flag was bad or
    // an address or port is taken.
    bool start() {
        if (!problem_.isEmpty())
            return false;
        std::string why;
        if (!line_->start(&why)) {
            problem_ = QString::fromStdString(why);
            return false;
        }
        return true;
    }
    const QString &problem() const { return problem_; }

    unitsim::UnitLine &line() { return *line_; }
    // Unit k (1-based) as it stands now.
    unitsim::UnitState state(int k) const { return line_->unit(k).state(); }
    unitsim::UnitPhase phase(int k) const { return line_->unit(k).phase(); }
    // How often unit k received a command.
    int received(int k, std::uint8_t cmd) const {
        const auto counts = state(k).command_counts();
        const auto it = counts.find(cmd);
        return it == counts.end() ? 0 : it->second;
    }
    QString flash_mac(int k) const { return QString::fromStdString(unitsim::mac_text(state(k).flash().mac)); }
    QString flash_ip(int k) const { return QString::fromStdString(unitsim::ip_text(state(k).flash().local_ip)); }
    QString active_mac(int k) const { return QString::fromStdString(unitsim::mac_text(state(k).active().mac)); }
    QString active_ip(int k) const { return QString::fromStdString(unitsim::ip_text(state(k).active().local_ip)); }
    // The PN and internal code the unit stores, as text up to the first zero byte.
    QString part_number(int k) const { return field(state(k).part_number_field()); }
    QString internal_code(int k) const { return field(state(k).serial_field()); }

    static QString field(const unitsim::Bytes &bytes) {
        return QString::fromStdString(unitsim::field_text(bytes.data(), bytes.size()));
    }

private:
    unitsim::EventLog log_;
    unitsim::FixedAddresses addresses_;
    std::unique_ptr<unitsim::UnitLine> line_;
    QString problem_;
};

// The ledger file as bytes on disk: a BOM, a header line, then rows; CRLF line ends.
struct LedgerFile {
    bool bom = false;
    bool crlf = true;  // every line ends in CR LF
    QStringList header;
    QList<QStringList> rows;
};

// Splits one CSV line (comma separator, double-quote quoting).
inline QStringList csv_fields(const QString &line) {
    QStringList out;
    QString cur;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line.at(i + 1) == '"') {
                cur += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    out << cur;
    return out;
}

inline LedgerFile read_ledger_file(const QString &path) {
    LedgerFile out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QByteArray bytes = f.readAll();
    out.bom = bytes.startsWith("\xEF\xBB\xBF");
    if (out.bom)
        bytes.remove(0, 3);
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    else
        out.crlf = false;  // the last line has no line end
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        else
            out.crlf = false;
        const QStringList fields = csv_fields(QString::fromUtf8(line));
        if (i == 0)
            out.header = fields;
        else
            out.rows << fields;
    }
    return out;
}

// A ledger row without its time stamp, which must read MM-dd HH:mm:ss (else the row
// starts with "bad time: ...", so that a comparison shows it).
inline QStringList untimed(const QStringList &row) {
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    if (row.isEmpty() || !stamp.match(row.first()).hasMatch())
        return QStringList{QStringLiteral("bad time: ") + row.value(0)} + row.mid(1);
    return row.mid(1);
}

inline QString describe(const QList<QStringList> &rows) {
    QStringList out;
    for (const QStringList &r : rows)
        out << r.join(QLatin1Char(','));
    return out.join(QStringLiteral(" | "));
}

// The window with its files in a temporary directory of its own.
struct Station {
    QTemporaryDir dir;
    std::unique_ptr<korvane::ProductionTool> window;

    Station() {
        window = std::make_unique<korvane::ProductionTool>(dir.path());
        window->show();
    }
    // With this station.ini in its program folder (a shared ledger).
    explicit Station(const QByteArray &station_ini) {
        QFile ini(dir.filePath(QStringLiteral("station.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(station_ini);
        ini.close();
        window = std::make_unique<korvane::ProductionTool>(dir.path());
        window->show();
    }
    ~Station() { window.reset(); }

    QString ledger_path() const { return dir.filePath(QStringLiteral("mac_ledger.csv")); }
    LedgerFile ledger() const { return read_ledger_file(ledger_path()); }
    // The ledger's rows without their time stamps.
    QList<QStringList> rows() const {
        QList<QStringList> out;
        for (const QStringList &r : ledger().rows)
            out << untimed(r);
        return out;
    }
};

}  // namespace e2e
