#pragma once
// The station's optional shared-ledger settings: `station.ini` beside the program.
//
//   [shared_ledger]
//   conninfo = "host=ledger.factory.lan port=5432 dbname=korvane_ledger user=line1"
//   station = Line 1
//
// Read exactly (station_ini.h): UTF-8, the name as typed, at most STATION_NAME_MAX_CHARS
// characters.
//
// No file: the station works on its CSV ledger alone, as it always did. A file that is
// there but cannot be used never falls back silently: MAC assignment stays refused
// until it is fixed, so that no operator believes the station is protected when it is
// not. The password never appears here: libpq finds it itself (PGPASSFILE, ~/.pgpass or
// %APPDATA%\postgresql\pgpass.conf, or a service file).
//
// Pure: reads the file, never connects.

#include <QList>
#include <QPair>
#include <QString>

namespace korvane {

inline const char *const STATION_CONFIG_FILE = "station.ini";

// The longest station name, in characters. The name goes into the server's unique
// indexes (inside each row's id) and into every row: 64 characters are at most 256 bytes
// of UTF-8, far below what an index entry may hold (2,704 bytes).
constexpr int STATION_NAME_MAX_CHARS = 64;

struct StationConfig {
    enum class State {
        Absent,    // no station.ini: CSV ledger only
        Unusable,  // station.ini present but wrong: MAC assignment refused, `problem` says why
        Usable,    // shared mode
    };
    State state = State::Absent;
    QString path;     // the file's path
    QString problem;  // Unusable: why, for the log and the status bar
    QString station;  // Usable: the station's name
    // Usable: the connection parameters the file gave, in order (never a password).
    QList<QPair<QString, QString>> parameters;
    // This machine's identity (station_identity.h), set once the station's folder is
    // known; the server refuses a second identity under the same name.
    QString station_key;
    QString host;  // this machine's host name, shown to a station refused for our name

    bool usable() const { return state == State::Usable; }
    // host, port, dbname and user as text for logs and messages; nothing else from the
    // connection string is ever shown.
    QString describe_server() const;
};

// Reads station.ini in `program_dir`.
StationConfig read_station_config(const QString &program_dir);

// The checks on the settings themselves, for a file already read (tests call it too).
StationConfig station_config_from(const QString &path, const QString &conninfo, const QString &station);

// Files beside the program that were probably meant as station.ini ("station.ini.txt"
// as Notepad saves it, "Station.INI" where names are case-sensitive).
QStringList station_config_near_misses(const QString &program_dir);

}  // namespace korvane
