// Stands in for the system's `arp` command in tests, on Linux and on Windows alike.
// What it does comes from the environment the test sets before the batch starts:
//   KORVANE_ARP_RECORD   file to which it appends its arguments as one line, tab-separated
//   KORVANE_ARP_SAY      a line it prints before it ends (as arp prints its complaint)
//   KORVANE_ARP_SLEEP_MS how long it runs first
//   KORVANE_ARP_EXIT     its exit code (0 when unset)
// Without any of them it exits with 0 at once, like a flush that worked.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

const char *env(const char *name) {
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    if (const char *record = env("KORVANE_ARP_RECORD")) {
        std::string line;
        for (int i = 1; i < argc; ++i) {
            if (i > 1)
                line += '\t';
            line += argv[i];
        }
        line += '\n';
        if (std::FILE *f = std::fopen(record, "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
    if (const char *ms = env("KORVANE_ARP_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    if (const char *say = env("KORVANE_ARP_SAY")) {
        std::printf("%s\n", say);
        std::fflush(stdout);
    }
    const char *code = env("KORVANE_ARP_EXIT");
    return code ? std::atoi(code) : 0;
}
