#pragma once
// The stand-in for the system's `arp` command (tests/helpers/arp_stand_in.cpp), built
// beside the tests so that batches in tests never run the real command, and behave the
// same on every machine and on Windows.
//
//   korvane::ArpStandIn arp;              // records every call, exits with 0
//   arp.fail(1, "requires elevation");    // from now on: prints that, exits with 1
//   timings.arp_program = korvane::arp_stand_in_path();
//   ... run the batch ...
//   QCOMPARE(arp.calls(), QStringList{"-d 127.0.0.20"});

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvane {

// Where the stand-in program is: next to the test program.
QString arp_stand_in_path();

// Sets the stand-in's behaviour through the environment the tool's child processes
// inherit; the destructor puts the environment back.
class ArpStandIn {
public:
    ArpStandIn();
    ~ArpStandIn();
    ArpStandIn(const ArpStandIn &) = delete;
    ArpStandIn &operator=(const ArpStandIn &) = delete;

    // Later calls print `say` and exit with `code`.
    void fail(int code, const QByteArray &say = QByteArray());
    // Later calls run this long before they end.
    void hang(int ms);
    // One entry per call, in order, its arguments joined by blanks.
    QStringList calls() const;
    // The arguments of each call exactly as received, joined by tabs.
    QStringList raw_calls() const;
    QString record_path() const { return record_; }

private:
    void set(const char *name, const QByteArray &value);
    QTemporaryDir dir_;
    QString record_;
    QList<QPair<QByteArray, QByteArray>> saved_;
};

}  // namespace korvane
