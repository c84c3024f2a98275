#pragma once
// A small client of the units' two protocols, built on the simulator's own codec:
// broadcasts one discovery request, prints every answer, then reads each answering
// unit's network configuration over TCP. It checks a simulated line (inside the
// virtual subnet, say) without the production tool.
//
// It talks only to loopback, or to anything when it runs in a network namespace of its
// own: never to a real network from the machine's own namespace.

#include <cstdio>

#include "simulator/sim_options.h"

namespace unitsim {

// Prints one JSON line per discovery answer ("kind":"answer") and per configuration read
// ("kind":"config"). Returns 0 when at least one unit answered, 1 when none did, 2 when
// the target is refused.
int run_probe(const SimOptions &options, std::FILE *out, std::FILE *err);

}  // namespace unitsim
