#pragma once
// Changing the host's code and the small signals around it.
#include <cstdint>

namespace platform {

// Writes one byte of the process `pid` (our own, recorded at load) at
// `address`: open the process with full access, make the byte writable (the
// page stays executable), write it with the process-memory write call, flush
// the instruction cache, close. On failure beeps at 1000 Hz for 200 ms and
// returns false.
bool patch_byte(unsigned long pid, std::uintptr_t address, std::uint8_t value);

void beep(unsigned int frequency, unsigned int milliseconds);

// The multimedia timer: milliseconds, wrapping at 32 bits.
std::uint32_t multimedia_time_ms();

}  // namespace platform
