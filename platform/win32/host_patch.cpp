#include "platform/host_patch.h"

#include <windows.h>

#include <mmsystem.h>

namespace platform {

bool patch_byte(unsigned long pid, std::uintptr_t address, std::uint8_t value) {
    bool ok = false;
    if (HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid)) {
        auto* target = reinterpret_cast<void*>(address);
        DWORD previous = 0;
        // Execute as well as write: the rest of the page is the host's code.
        if (VirtualProtectEx(process, target, 1, PAGE_EXECUTE_READWRITE, &previous)) {
            SIZE_T written = 0;
            if (WriteProcessMemory(process, target, &value, 1, &written) && written == 1)
                ok = FlushInstructionCache(process, target, 1) != 0;
        }
        CloseHandle(process);
    }
    if (!ok) beep(1000, 200);
    return ok;
}

void beep(unsigned int frequency, unsigned int milliseconds) { Beep(frequency, milliseconds); }

std::uint32_t multimedia_time_ms() { return timeGetTime(); }

}  // namespace platform
