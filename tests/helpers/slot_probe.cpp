// slot_probe: from every adapter of this machine in the factory subnet, one discovery
// broadcast and one TCP connection to the factory address, each tied to that adapter
// with the tool's own socket layer. Built for Linux and (by the Windows build) for
// Windows, to see under Wine in the simulated station which segment each one reaches:
//
//   sudo scripts/virtual_line.sh --slots 3 --source-routes -n 1 -- wine <windows build>/tests/slot_probe.exe
//
// then each slot's record/frames-slotK.jsonl says what that slot's unit received. Prints
// one line per step; exits with 1 when some adapter got no answer or no connection.

#include <cstdio>
#include <string>

#include "device_io/local_adapter.h"
#include "device_io/socket.h"

using namespace korvane::net;

int main(int argc, char **argv) {
    const std::string subnet = argc > 1 ? argv[1] : "10.10.10";
    const unsigned char request[8] = {0x52, 0x41, 0x44, 0x4C, 1, 1, 1, 0};  // a discovery request
    bool all = true;
    for (const LocalAdapter &a : adapters_in_subnet(subnet)) {
        std::printf("adapter %s name=%s index=%u up=%d\n", a.address.c_str(), a.name.c_str(), a.index, a.up ? 1 : 0);
        Socket udp = Socket::udp();
        udp.set_broadcast(true);
        udp.set_reuse_address(true);
        udp.set_recv_timeout(1500);
        int answers = 0;
        if (!udp.bind_to_adapter(a, 8082)) {
            std::printf("  udp: cannot bind: %s\n", udp.last_error_text().c_str());
        } else {
            const Result sent = udp.send_to(request, sizeof(request), subnet + ".255", 5000);
            std::printf("  udp: sent %s\n", sent.ok() ? "ok" : sent.message.c_str());
            for (;;) {
                char buffer[4096];
                std::string from;
                if (!udp.recv_from(buffer, sizeof(buffer), &from, nullptr).ok())
                    break;
                ++answers;
                std::printf("  udp: answer from %s\n", from.c_str());
            }
        }
        Socket tcp = Socket::tcp(a);
        const ConnectResult c = tcp.valid() ? tcp.connect(subnet + ".100", 6000, 3000) : ConnectResult();
        std::printf("  tcp: %s, from %s\n",
                    c.ok() ? "connected" : (tcp.valid() ? c.message : tcp.last_error_text()).c_str(),
                    tcp.local_address().c_str());
        all = all && answers > 0 && c.ok();
    }
    return all ? 0 : 1;
}
