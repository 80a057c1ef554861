// What a test host measures of its own process: processor time and memory.
// Apart from the window and dialog watchers so that a test library (the
// plug-in's test queries) can link the clock alone.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "platform/testing.h"

namespace platform::testing {

double thread_cpu_ms() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10'000.0;  // 100 ns units
}

std::uint64_t private_bytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return 0;
    // Windows reports the commit charge in both; Wine leaves PrivateUsage at 0
    // and gives the resident anonymous memory in PagefileUsage.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

}  // namespace platform::testing
