#pragma once
// The steps every unit goes through, whichever flow drives it: the single flow (a state
// machine on the window's thread, answered through the client's signals, with its
// dialogs) and a batch's worker (a blocking exchange on its own thread, after its
// discovery, ARP flush and connection retries). Read the configuration, patch in the new
// MAC and IP, check the patched address against the gateway, write, PN and internal
// code, the row with its status word (records/unit_status.h). What the steps decide and
// say in common is here, once; each flow keeps its own waits and its own lines.

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvane {

// How a flow holds the unit's configuration between its read and its write. The single
// flow keeps the answer's own bytes: it reads an answer of 30 bytes or more, and its SET
// payload is the patched answer from byte 4 on, the source, flash and save bytes set
// when it is long enough. The batch parses the whole record (an answer of 42 bytes or
// more) and builds its 40-byte payload from it, the unit's own source and flash bytes
// kept, then the save flag.
enum class ConfigForm { AnswerBytes, Record };

// What the read step makes of a NET_CONFIG_GET answer for a unit that is to get
// `new_mac` (six bytes) and/or `new_ip` (four bytes).
struct UnitPatch {
    bool readable = false;  // false: the answer is too short or refused, nothing else is set
    QString current_mac;    // the unit's own MAC and IP, as text
    QString current_ip;
    bool writes = false;     // a new MAC or IP was patched in: there is a SET to send
    QByteArray patched;      // the answer with the new MAC and IP written in
    QString subnet_refused;  // when writing: the reject line of subnet_refusal, or empty
    QByteArray set_payload;  // when writing and the subnet agrees: the SET payload, in the form's shape
    bool may_write() const { return writes && subnet_refused.isEmpty(); }
};
UnitPatch patch_unit_config(const QByteArray &answer, ConfigForm form, const std::optional<QByteArray> &new_mac,
                            const std::optional<QByteArray> &new_ip);

// Whether the answer to `command` says it succeeded: a NET_CONFIG_GET answer with its
// first byte 1, a SET, SAVE_FLASH or PRODUCT_INFO_SET answer with its first byte 0. An
// empty answer never does.
bool answer_succeeded(quint8 command, const QByteArray &answer);

// The read step's line: "  Current: MAC={mac}  IP={ip}".
QString current_config_line(const QString &mac, const QString &ip);

// The subnet check on the patched configuration (four bytes each): empty when the unit's
// address and its gateway are in one subnet of the mask; otherwise the reject line, and
// nothing is written.
QString subnet_refusal(const QByteArray &ip, const QByteArray &gateway, const QByteArray &mask);

// The PN step's line once the unit took its PN and internal code:
// "  [OK] PN: {pn}  内部编号: {code}".
QString product_info_line(const QString &part_number, const QString &internal_code);

// What a flow knows of the unit when it records its outcome.
struct UnitFacts {
    QString new_mac;      // the MAC it was to get, as text; empty when none is assigned
    QString new_ip;       // the address it was to get; empty when none
    QString current_mac;  // its own MAC and IP once read; empty before
    QString current_ip;
};

// Where the two flows' rows differ. A row without a new MAC names the unit's own MAC in
// an OK row (batch and single alike); the batch names it in a failure after the read too,
// the single flow keeps its placeholder there. A batch's record-only row keeps the unit's
// own address in the new-IP column, the single flow's stays empty.
struct UnitRowRules {
    QString placeholder;  // the MAC text of a unit whose MAC is neither assigned nor named
    bool failure_names_read_mac = false;
    bool record_only_names_read_ip = false;
};
UnitRowRules single_row_rules();  // "(未修改)"
UnitRowRules batch_row_rules();   // "(unchanged)"

// The MAC and new-IP columns of the row for an outcome of `status`.
struct UnitRowIdentity {
    QString mac;
    QString new_ip;
};
UnitRowIdentity unit_row_identity(const QString &status, const UnitFacts &facts, const UnitRowRules &rules);

}  // namespace korvane
