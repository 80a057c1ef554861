#include "host_memory.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
// The section is "bw" (uninitialised, writable): it costs no file space. The
// hostmem linker script puts it first, at image base 0x400000 + 0x1000.
// One assembler name on every target (i686 C names carry a leading underscore).
extern "C" unsigned char grn_hostmem[] asm("grn_hostmem");
asm(".section .hostmem,\"bwx\"\n"
    ".globl grn_hostmem\n"
    "grn_hostmem:\n"
    ".space 0x1300000\n"
    ".text\n");
#else
#include <sys/mman.h>
#endif

namespace testhost {

using namespace rbr::addr;

static bool g_ready = false;

void HostMemory::ensure() {
    if (g_ready) return;
#if defined(_WIN32)
    auto lo = reinterpret_cast<Address>(grn_hostmem);
    auto hi = lo + 0x1300000;
    if (lo > kLowest + 0x1000 || hi < kHighest) {
        std::fprintf(stderr, "test host: host memory at %#lx..%#lx does not cover %#lx..%#lx; "
                     "link with the hostmem linker script and image base 0x400000\n",
                     (unsigned long)lo, (unsigned long)hi, (unsigned long)kLowest, (unsigned long)kHighest);
        std::abort();
    }
#else
    void* want = reinterpret_cast<void*>(kLowest);
    void* got = mmap(want, kHighest - kLowest, PROT_READ | PROT_WRITE | PROT_EXEC,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != want) {
        std::perror("test host: cannot map the host's fixed addresses");
        std::abort();
    }
#endif
    g_ready = true;
}

// Every program that links this plays the game: its memory is there before
// anything (a plug-in's load, a test) can look at it.
static const bool g_mapped_at_start = (HostMemory::ensure(), true);

void HostMemory::write_jump(Address at, const void* target) {
    ensure();
#if defined(__i386__)
    // jmp rel32: the whole 32-bit address space is in reach.
    unsigned char code[5] = {0xE9, 0, 0, 0, 0};
    const auto rel = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(target) - (at + sizeof code));
    std::memcpy(code + 1, &rel, sizeof rel);
#else
    unsigned char code[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
    const auto t = reinterpret_cast<std::uint64_t>(target);
    std::memcpy(code + 2, &t, sizeof t);
#endif
    std::memcpy(reinterpret_cast<void*>(at), code, sizeof code);
}

void HostMemory::clear() {
    ensure();
#if defined(_WIN32)
    // The first page of the image belongs to the PE headers; our range starts after it.
    std::memset(reinterpret_cast<void*>(kLowest + 0x1000), 0, kHighest - kLowest - 0x1000);
#else
    std::memset(reinterpret_cast<void*>(kLowest), 0, kHighest - kLowest);
#endif
}

}  // namespace testhost
