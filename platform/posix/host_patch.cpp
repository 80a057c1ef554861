/*
 * Overwrites single bytes in this process's own memory, beeps when that fails, and reads a steady
 * millisecond clock. Beeps go to the test host's hook, looked up once at load, or else to the
 * terminal bell.
 */
#include "platform/host_patch.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace platform {

namespace {
// A test host may listen for beeps.
using BeepHook = void (*)(unsigned int, unsigned int);
const BeepHook beep_hook = reinterpret_cast<BeepHook>(dlsym(RTLD_DEFAULT, "grn_testhost_beep"));
}  // namespace

bool patch_byte(unsigned long pid, std::uintptr_t address, std::uint8_t value) {
    bool ok = false;
    // Only our own process can be patched here, as in the game.
    if (pid == current_process_id() && is_readable(reinterpret_cast<const void*>(address), 1)) {
        const long page = sysconf(_SC_PAGESIZE);
        // mprotect needs a page boundary: with 4096-byte pages, 0x12345 rounds down to 0x12000.
        auto* start = reinterpret_cast<void*>(address & ~static_cast<std::uintptr_t>(page - 1));
        if (mprotect(start, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE | PROT_EXEC) == 0) {
            std::memcpy(reinterpret_cast<void*>(address), &value, 1);
            auto* p = reinterpret_cast<char*>(address);
            // Some processors could otherwise go on executing the old byte from their instruction
            // cache.
            __builtin___clear_cache(p, p + 1);
            ok = true;
        }
    }
    if (!ok) beep(1000, 200);
    return ok;
}

void beep(unsigned int frequency, unsigned int milliseconds) {
    if (beep_hook)
        beep_hook(frequency, milliseconds);
    else
        std::fputc('\a', stderr);
}

std::uint32_t multimedia_time_ms() {
    using namespace std::chrono;
    // The 32-bit value wraps after about 49.7 days; unsigned differences stay right across one
    // wrap.
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace platform
