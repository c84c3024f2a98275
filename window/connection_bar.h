#pragma once
// The connection bar ("设备连接": IP, port, connect/disconnect, query) and the device
// line under it. It owns the manual connection's buttons and shows answers that no
// flow waits for: a configuration read fills the device line, a write or a save is
// reported in the log.

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "protocol/frame.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace korvane {

class Log;
class TcpClient;

class ConnectionBar : public QWidget {
    Q_OBJECT
public:
    ConnectionBar(TcpClient &client, Log &log, QWidget *parent = nullptr);

    // The IP field as typed: the unit to connect to, and the subnet the Discover tab
    // and a batch broadcast on.
    QString address() const;
    int port() const;
    // Fills the fields with a unit chosen elsewhere and connects to it a moment later.
    void connect_to(const QString &address, int port);
    // While a flow reads its own answers from the connection the bar leaves them alone.
    void hold_answers();
    void release_answers();

    void toggle_connection();
    void query_device_config();

signals:
    // Text for the status bar.
    void status_message(const QString &text);
    // The IP field was changed (typed, or filled from a unit chosen elsewhere).
    void address_changed();

private:
    void on_connected();
    void on_disconnected();
    void on_data(const QByteArray &payload, const packet_info &info);
    void show_config(const QByteArray &payload);
    void report_set(const QByteArray &payload);
    void report_save(const QByteArray &payload);

    TcpClient &client_;
    Log &log_;
    QLineEdit *ip_ = nullptr;
    QSpinBox *port_ = nullptr;
    QPushButton *connect_button_ = nullptr;
    QPushButton *query_button_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *device_line_ = nullptr;
};

}  // namespace korvane
