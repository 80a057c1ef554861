#pragma once
// The host's fixed addresses as real memory of the test process, so the plug-in
// can read and write them as it does in the game. Linux maps the range before
// the plug-in loads; Windows test programs carry it as a zero-filled section at
// the start of their image (see cmake/hostmem-ld.cmake).
#include <cstdint>
#include <cstring>

#include "rbr/addresses.h"

namespace testhost {

class HostMemory {
public:
    // Provides [kLowest, kHighest); aborts the test program with a message when
    // that is impossible, since no host test means anything without it.
    static void ensure();

    template <typename T>
    static T read(rbr::addr::Address a) {
        T v;
        std::memcpy(&v, reinterpret_cast<const void*>(a), sizeof v);
        return v;
    }
    template <typename T>
    static void write(rbr::addr::Address a, T v) {
        std::memcpy(reinterpret_cast<void*>(a), &v, sizeof v);
    }
    static void set_build_byte(std::uint8_t b) { write<std::uint8_t>(rbr::addr::kBuildByte, b); }
    // Zeroes the whole range, between tests.
    static void clear();
    // Makes the host routine at `at` jump to `target`, a function of the test
    // host with the routine's signature (i686: jmp rel32; x86_64: movabs rax, target; jmp rax).
    static void write_jump(rbr::addr::Address at, const void* target);
};

}  // namespace testhost
