#pragma once
// Where Wine, which runs the Windows build's suite on Linux, behaves unlike Windows in a
// way a test would report as a fault of ours. Each such test or row skips under Wine
// with one of these reasons, and runs on Windows and Linux. This is the whole list:
// a new entry needs the experiment that shows Wine (not Windows, not the tool) at fault.

#include <QtTest>

namespace wine {

// True in a program that Wine runs (ntdll exports wine_get_version there only).
bool running_under_wine();

// WSAPoll takes the pending error of a connection the peer has reset, and the recv after
// it returns 0: Wine reports a reset as an orderly close, where Windows reports
// WSAECONNRESET. (Shown with two small Winsock programs: a blocking recv sees the reset.)
inline const char RESET_SEEN_AS_CLOSE[] =
    "Wine reports a reset connection as an orderly close once WSAPoll has seen it";

// Wine binds a UDP socket given a loopback address to the whole interface (as it must
// for broadcasts to reach it): what it sends leaves from 127.0.0.1, and its port is taken
// for every other loopback address too. (Shown with a small Winsock program: bound to
// 127.0.0.5, it sends from 127.0.0.1, also in a network namespace whose lo carries
// 127.0.0.5 itself.) Units simulated at 127.0.0.x then all answer discovery from
// 127.0.0.1, and the tool, which follows an answer to its sender, cannot reach them.
inline const char ONE_LOOPBACK_ADDRESS_FOR_UDP[] =
    "Wine sends UDP on loopback from 127.0.0.1 only, so units at 127.0.0.x cannot answer from their own address";

}  // namespace wine

// Skips the running test (or data row) under Wine, with the reason given.
#define SKIP_UNDER_WINE(reason)         \
    do {                                \
        if (wine::running_under_wine()) \
            QSKIP(reason);              \
    } while (false)
