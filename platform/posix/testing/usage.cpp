// What a test host measures of its own process: processor time and memory.
// Apart from the fake window system so that a test library (the plug-in's
// test queries) can link the clock alone.
#include <time.h>

#include <fstream>
#include <string>

#include "platform/testing.h"

namespace platform::testing {

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::uint64_t private_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8)) * 1024;  // "RssAnon:  1234 kB"
    return 0;
}

}  // namespace platform::testing
