#pragma once
// Which machine a station is. Its name comes from station.ini, and a station folder
// copied to the next PC carries that file along; two PCs under one name would then share
// one set of reservations and hand out the same MACs. So each machine makes a random key
// of its own at its first start and keeps it beside the ledger, together with the
// machine's host name and unique id: a folder copied to another machine finds them
// different and makes a new key there. The server registers each name with one key.

#include <QString>

namespace korvane {

inline const char *const STATION_IDENTITY_FILE = "station_identity.json";

struct MachineName {
    QString host;        // QSysInfo::machineHostName()
    QString machine_id;  // QSysInfo::machineUniqueId(), hex; empty where the system has none
};

MachineName this_machine();

struct StationIdentity {
    QString key;      // empty when it could not be kept (problem says why)
    QString problem;  // the file cannot be written: the shared ledger is unusable
    QString notice;   // something the operator should read (a new key was made, and why)
};

// Reads the identity kept in `dir`, or makes and keeps a new one when there is none,
// when it is damaged (kept aside, renamed) or when it was made on another machine.
StationIdentity load_station_identity(const QString &dir, const MachineName &machine = this_machine());

}  // namespace korvane
