#pragma once
// The single panel of the Provision tab ("单台配置"): batch number and sequence, the PN and
// internal-code labels, the MAC and IP choices, the preview line and the write button,
// and the single-unit flow its button runs over the window's own connection.
//
// A write checks before anything is sent (connected, no database step under way, the
// number reserved where a shared ledger asks for it, the ledger able to take the row),
// then runs the flow (provisioning/single_unit_flow.*) with its lines in the log, and at
// its end shows the boxes: the ledger's failure, the reboot question, the unit's label.

#include <QGroupBox>
#include <QString>
#include <functional>
#include <optional>

#include "provisioning/single_provision.h"
#include "provisioning/single_unit_flow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace korvane {

class DeviceMemory;
class LabelPrinter;
class Log;
class MacLedger;
class SharedLedgerLink;
class TcpClient;
class UnitLedgerCheck;

class SinglePanel : public QGroupBox {
    Q_OBJECT
public:
    // The services the panel uses, all owned by the window. unit_address gives the
    // connection bar's address, which a row records as the unit's.
    struct Services {
        TcpClient &client;
        MacLedger &ledger;
        DeviceMemory &memory;
        Log &log;
        SharedLedgerLink &shared;
        UnitLedgerCheck &ledger_check;
        LabelPrinter &labels;
        std::function<QString()> unit_address;
    };
    explicit SinglePanel(const Services &services, QWidget *parent = nullptr);

    // The write button: plans the write from the panel and runs the flow.
    void write();
    // The running flow's state; nothing while none runs.
    std::optional<PendingProvision> pending() const;

signals:
    // The flow reads the connection's answers from now on; nobody else may.
    void flow_started();
    // The flow has ended (its row, if any, written); the answers are free again.
    void flow_ended();

private:
    void build();
    void update_pn_preview();
    void update_preview();
    void toggle_mac(int state);
    void toggle_ip(int state);

    // The flow once its number is reserved (or none is needed).
    void begin(const PendingProvision &pending);
    SingleUnitFlow *flow();
    void log_flow_line(const QString &text, SingleUnitFlow::LineKind kind);
    void on_flow_ended(const SingleUnitFlow::Result &result);
    bool connected_or_say_so();

    Services services_;
    // Made at the first write.
    SingleUnitFlow *flow_ = nullptr;

    QSpinBox *batch_no_ = nullptr;
    QLabel *batch_letter_ = nullptr;
    QSpinBox *seq_ = nullptr;
    QLabel *pn_preview_ = nullptr;
    QLabel *ic_preview_ = nullptr;
    QCheckBox *assign_mac_ = nullptr;
    QLabel *mac_label_model_ = nullptr;
    QLineEdit *model_ = nullptr;
    QLabel *mac_label_sn_ = nullptr;
    QSpinBox *mac_sn_ = nullptr;
    QCheckBox *assign_ip_ = nullptr;
    QLineEdit *new_ip_ = nullptr;
    QLabel *preview_ = nullptr;
    QPushButton *write_button_ = nullptr;
};

}  // namespace korvane
