#pragma once
// The status bar's word on the ledger: "本地台账", or the station, the server's state,
// the rows waiting in the outbox and the numbers this station holds. With a shared
// ledger it also looks at the server once the window is up and every minute after,
// sending the outbox, on a thread of its own (a server that does not answer holds
// that thread for seconds, never the window).

#include <QLabel>

class QThread;
class QTimer;

namespace korvane {

class Log;
class SharedLedgerLink;

class LedgerModeLabel : public QLabel {
    Q_OBJECT
public:
    LedgerModeLabel(SharedLedgerLink &link, Log &log, QWidget *parent = nullptr);
    // Waits for a look at the server still under way.
    ~LedgerModeLabel() override;

    // Once the link has started: shows the mode and, with a shared ledger, starts looking.
    void start();
    // Shows the mode as it is now.
    void refresh();
    // Looks at the server and sends the outbox, unless a look is under way.
    void flush_outbox();
    // A look at the server is under way.
    bool flushing() const { return flush_ != nullptr; }
    // Waits for the look under way, if any (bounded by the connection's time-outs).
    void finish_flush();

private:
    SharedLedgerLink &link_;
    Log &log_;
    QTimer *timer_ = nullptr;
    QThread *flush_ = nullptr;
};

}  // namespace korvane
