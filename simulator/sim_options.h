#pragma once
// The simulator's command line.

#include <QString>
#include <QStringList>

#include <string>

#include "simulator/fault_plan.h"
#include "simulator/unit_line.h"

namespace unitsim {

struct SimOptions {
    LineOptions line;
    FaultPlan faults;
    QString log_path;       // JSON lines of every frame, datagram and event
    QString state_path;     // the units' state, rewritten after every change and at exit
    QString manage_device;  // add and remove the units' addresses on this interface
    bool verbose = false;   // frames and datagrams on the console too
    bool probe = false;     // look for units instead of playing them
    QString probe_target;   // the broadcast (or unit) address the probe asks
    std::uint16_t probe_port = 0;
    int probe_ms = 1000;
};

enum class ParseOutcome { Run, Help, Error };

// Reads the arguments (program name first). On Help, *text is the help; on Error, the reason.
ParseOutcome parse_options(const QStringList &arguments, SimOptions *options, QString *text);

}  // namespace unitsim
