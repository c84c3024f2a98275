#pragma once
// The command line's exit statuses: a script tells a failed unit from a refusal, a
// refusal from a typing mistake, and any of them from an interruption.

namespace korvane::cli {

enum ExitStatus : int {
    EXIT_DONE = 0,
    EXIT_UNIT_FAILED = 1,  // a unit failed; the ledger holds its row
    EXIT_USAGE = 2,        // bad arguments
    EXIT_REFUSED = 3,      // refused before anything was sent to a unit
    EXIT_INTERRUPTED = 130,
};

}  // namespace korvane::cli
