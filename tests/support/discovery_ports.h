#pragma once
// The discovery ports (UDP 8082, the tool's; UDP 5000 at 127.0.0.255, the simulated
// units') held by another program on the machine when a test program starts.
//
// A Linux run of the suite has a network namespace of its own (the suite's command, and
// CI's machine has nothing else on them), so there a held port is a fault to report.
// scripts/windows.sh runs the suite under Wine in a namespace of its own too, but where
// the machine gives it none, Wine's programs share the machine's ports with another
// build's tests or a simulated line; a Windows PC always does. There a program that finds
// a port held before it has bound anything skips its tests, saying which port, instead of
// failing them (or, worse, trading datagrams with the other program). A port that this
// program itself leaves held is still a failure: the ports are looked at once, at its
// start.
//
// Each program with the marker "uses-discovery-ports" starts with
//   void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }

#include <QtTest>

namespace discovery_ports {

// Why this program's tests cannot have the discovery ports, or empty when they can (always
// empty on Linux). The reason names the port and the system's words, and says "held by
// another program" (the suite's CTest file counts a program that skips so as skipped).
QString held_elsewhere();

}  // namespace discovery_ports

// Skips the whole test program when called in initTestCase (QtTest then runs none of its
// test functions), with the reason.
#define SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE()                          \
    do {                                                                    \
        const QByteArray why_ = discovery_ports::held_elsewhere().toUtf8(); \
        if (!why_.isEmpty())                                                \
            QSKIP(why_.constData());                                        \
    } while (false)
