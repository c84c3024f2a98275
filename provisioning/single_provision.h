#pragma once
// The single-unit flow's rules without widgets: what a press of the write button plans,
// what the read step makes of a NET_CONFIG_GET answer, and every text the flow shows.
// The window's handlers read the widgets, call these, and act on the result.

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvane {

// The MAC text of a flow that assigns no MAC and has not read the unit's own.
inline const QString SINGLE_MAC_UNCHANGED = QStringLiteral("(未修改)");

// The single-unit flow's state while it runs.
struct PendingProvision {
    QString step;  // "read" or "write"
    bool assign_mac = false;
    std::optional<QByteArray> new_mac;
    QString mac_str;
    QString new_ip;
    QString part_number;
    QString internal_code;
    QByteArray raw_data;
    QString old_mac;
};

// Why the new-IP field stops a write, in the words the write refuses it with; empty
// when it does not. With the IP box ticked a blank field is refused (a forgotten
// address, not "no IP change"), as is any text that is not four dotted numbers 0-255.
QString single_ip_error(bool assign_ip, const QString &ip_text);

// The preview line of the single panel: empty for an invalid model code (ticked or
// not), the refusal of single_ip_error for a new IP the write would refuse, "→ MAC: ..
// IP: .." for what will change, or the line that says only the internal code is
// written.
QString single_preview_line(const QString &model_text, bool assign_mac, quint32 mac_sn, bool assign_ip,
                            const QString &ip_text);

// What a press of the write button asks for, read from the panel's inputs. The PN and
// the internal code come from the window (they need the clock and the brand memory).
struct SinglePlan {
    std::optional<PendingProvision> pending;  // step "read"; nothing when refused
    QString error;                            // why it was refused, for the log
};
SinglePlan plan_single_provision(bool assign_mac, const QString &model_text, quint32 mac_sn, bool assign_ip,
                                 const QString &ip_text, const QString &part_number, const QString &internal_code);

// "Provisioning → PN=..  内部编号=..[  MAC=..][  IP=..]"
QString provisioning_line(const PendingProvision &p);

// What the read step makes of a configuration answer.
struct SingleReadOutcome {
    enum class Kind {
        Unreadable,    // too short or refused: "Cannot read device config", no row
        NoChange,      // neither MAC nor IP to write: go on as if SET had succeeded
        SubnetReject,  // the patched address and the gateway disagree: no write, no row
        Write,         // send NET_CONFIG_SET with set_payload
    };
    Kind kind = Kind::Unreadable;
    QByteArray patched;      // the answer with the new MAC and IP written in
    QString old_mac;         // the unit's current MAC, as text
    QString current_line;    // "  Current: MAC=..  IP=.."
    QByteArray set_payload;  // Kind::Write only
    QString message;         // the reject line, or the SET payload line
};
SingleReadOutcome single_read_step(const QByteArray &answer, const std::optional<QByteArray> &new_mac,
                                   const std::optional<QByteArray> &new_ip);

// "  SET payload: IP=.. GW=.. MAC=.. src=.. flash=.. save=..". Fields the payload is
// too short to hold show as "-"; nothing is read past its end.
QString set_payload_line(const QByteArray &payload);

// "  [OK] Written & saved to flash: MAC=..[  IP=..]"
QString write_ok_line(const QString &mac_str, const QString &new_ip);
// "  [FAIL] Write rejected (result=N)" or "(result=no data)".
QString write_fail_line(const QByteArray &answer);
// The text of the question box after a successful write.
QString reboot_question_text(const QString &part_number, const QString &internal_code, const QString &new_ip);
// The warning line when a new press ends a flow that still waited at `step`.
QString abandoned_flow_line(const QString &step);
// The warning box's text when the ledger row could not be written.
QString ledger_failure_text(const QString &status, const QString &mac, const QString &new_ip,
                            const QString &part_number, const QString &internal_code, const QString &reason);

}  // namespace korvane
