#pragma once
// The single-unit flow without a window: read the unit's configuration, patch MAC
// and/or IP, check the subnet, write it, write PN and internal code, record the row.
// The window's single panel and the command line both run it, so a unit provisioned
// either way goes through the same steps and gets the same ledger row.
//
// It drives a connected TcpClient on the caller's thread and reports each step as a
// log line of a kind. While a flow runs it holds the client's data_received: its owner
// keeps its own receiver of that signal away from start() until ended, so that each
// frame has exactly one receiver. Checks before anything is sent (ledger ready, room,
// reservation, connection) are the owner's, as is the reboot question: after ended
// with Written the owner calls reboot() or skip_reboot().

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "protocol/frame.h"
#include "provisioning/single_provision.h"
#include "records/mac_ledger.h"

namespace korvane {

class TcpClient;

class SingleUnitFlow : public QObject {
    Q_OBJECT
public:
    enum class LineKind { Info, Ok, Error, Warning };
    enum class Outcome {
        Unreadable,      // the configuration could not be read: no row
        SubnetRejected,  // the new address and the gateway disagree: nothing written, no row
        WriteFailed,     // the unit refused the write: a WRITE_FAIL row
        Written,         // written, PN sent: an OK row
        Abandoned,       // ended by abandon() while it waited for an answer
    };
    struct Result {
        Outcome outcome = Outcome::Abandoned;
        PendingProvision plan;   // the flow's state when it ended
        QString status;          // the row's status; empty when the flow writes no row
        QString row_mac;         // the row's MAC
        LedgerRecord row;        // the row as written; empty when none was
        QString ledger_problem;  // why the row could not be written; empty otherwise
    };

    SingleUnitFlow(TcpClient *client, MacLedger *ledger, QObject *parent = nullptr);

    // Starts a flow at its read step (the plan of plan_single_provision). unit_address
    // gives the address the row records as the unit's, asked when the row is written
    // (the window records what its connection bar says at that moment).
    void start(const PendingProvision &plan, std::function<QString()> unit_address);
    // The running flow's state; nothing while none runs.
    const std::optional<PendingProvision> &pending() const { return pending_; }
    bool running() const { return pending_.has_value(); }
    // Ends a running flow without a line, with ended(Abandoned). A flow has no time-out
    // of its own: its owner ends one whose answer never came.
    void abandon();

    // After a write: restarts the unit with its new configuration and closes the
    // connection, or says the restart was skipped.
    void reboot();
    void skip_reboot();

signals:
    void line(const QString &text, korvane::SingleUnitFlow::LineKind kind);
    // Emitted once per flow, before anything else is asked of the operator; the client's
    // frames are no longer received by the flow by then.
    void ended(const korvane::SingleUnitFlow::Result &result);

private:
    void on_frame(const QByteArray &payload, const packet_info &info);
    void read_step(const QByteArray &answer);
    void write_step(const QByteArray &answer);
    // Appends the flow's row for `status` into `result`; an error line when it fails.
    void append_row(const QString &status, Result &result);
    void finish(Result result);

    void info(const QString &text) { emit line(text, LineKind::Info); }
    void ok(const QString &text) { emit line(text, LineKind::Ok); }
    void error(const QString &text) { emit line(text, LineKind::Error); }

    TcpClient *client_;
    MacLedger *ledger_;
    std::function<QString()> unit_address_;
    std::optional<PendingProvision> pending_;
};

}  // namespace korvane
