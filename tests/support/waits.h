#pragma once
// How long a test waits for something it expects to happen: a signal, a state, a line
// in the log, a message box, a peer's bytes, a thread's or another program's end.
//
// Every such wait ends as soon as the thing happens, so the bound costs nothing when the
// test passes: it only says when to give up. It is generous because the suite must pass
// on a machine that is busy beside it (other builds and suites on every core, and the
// sanitizers, which make the code several times slower); a bound of a few seconds there
// fails without a fault. It stays well short of CTest's limit per test (600 s), so a
// wait that never ends still fails in its own test, with its own line.
//
// A window in which something must NOT happen (no frame is sent, no box opens) is not
// such a wait: a test that has one names its own short window and says why a slow
// machine can only make it pass wrongly, never fail.

namespace waits {

// For any event a test expects.
constexpr int EVENT_MS = 60000;

}  // namespace waits
