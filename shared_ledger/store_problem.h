#pragma once
// What stops the shared ledger, as a kind the window can show in a few words. The full
// reason (the server's own message, the host) goes to the log; the status bar says what
// is wrong in words an operator can act on: the server is away, has a newer schema, or
// refuses this station's role.
//
// Pure.

#include <QString>

namespace korvane {

enum class StoreProblem {
    None,
    Unusable,          // station.ini, libpq or the station's identity file: nothing was sent
    Unreachable,       // no connection, or it broke
    Slow,              // a statement ran out its time (SQLSTATE 57014) or a lock wait did (55P03)
    NewerSchema,       // the database is of a newer version than this tool knows
    OlderSchema,       // the database needs its owner to apply schema.sql
    PermissionDenied,  // the role lacks a grant (42501)
    NameTaken,         // another machine is registered under this station's name
    BadReply,          // the server's answer failed our checks
    Refused,           // the server refused one statement for good (a constraint, a limit)
    Other,
};

// The kind of a failed statement, from its SQLSTATE and whether the connection went.
StoreProblem store_problem_of(const QString &sqlstate, bool connection_lost);

// Whether the server refused a statement because of what it holds (a constraint, a value
// out of range, an index entry too large): sending it again changes nothing.
bool refused_for_good(const QString &sqlstate);

// A few words for the status bar: "服务器不可用", "服务器版本较新", "权限不足"...
// Empty for None.
QString store_problem_text(StoreProblem problem);

// What the status bar adds while reservations cannot be made.
inline const char *const MAC_ASSIGNMENT_PAUSED = "MAC 分配已暂停";

// Both in one: "(权限不足) MAC 分配已暂停", or empty for None.
QString store_problem_status(StoreProblem problem);

}  // namespace korvane
