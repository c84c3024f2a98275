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

namespace korvane {

// The read step's line: "  Current: MAC={mac}  IP={ip}".
QString current_config_line(const QString &mac, const QString &ip);

// The subnet check on the patched configuration (four bytes each): empty when the unit's
// address and its gateway are in one subnet of the mask; otherwise the reject line, and
// nothing is written.
QString subnet_refusal(const QByteArray &ip, const QByteArray &gateway, const QByteArray &mask);

// The PN step's line once the unit took its PN and internal code:
// "  [OK] PN: {pn}  内部编号: {code}".
QString product_info_line(const QString &part_number, const QString &internal_code);

}  // namespace korvane
