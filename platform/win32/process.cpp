/*
 * Wraps Win32 calls about the running process: whether a span of its memory can be read, its id,
 * its executable's folder, and a plain message box.
 */
#include "platform/process.h"

#include <windows.h>

namespace platform {

bool is_readable(const void* p, std::size_t n) {
    auto addr = static_cast<const char*>(p);
    const char* end = addr + n;
    while (addr < end) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(addr, &mbi, sizeof mbi) != sizeof mbi) return false;
        if (mbi.State != MEM_COMMIT) return false;
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (!(mbi.Protect & readable) || (mbi.Protect & PAGE_GUARD)) return false;
        // RegionSize counts from BaseAddress, the page start at or below addr, so the next query
        // begins where this region ends.
        addr = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
    }
    return true;
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

std::string executable_dir() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A truncated path returns the full buffer size, so n equal to it means failure too.
    if (n == 0 || n >= sizeof buf) return ".\\";
    std::string path(buf, n);
    return path.substr(0, path.find_last_of("\\/") + 1);
}

void message_box(const char* text) { MessageBoxA(nullptr, text, nullptr, MB_OK); }

}  // namespace platform
