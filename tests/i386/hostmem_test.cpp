// The host's fixed addresses can be memory of a 32-bit process under qemu-i386,
// as the frame-hook and patch tests need.
#include <gtest/gtest.h>

#include "host_memory.h"

using testhost::HostMemory;

TEST(HostMemory32, BuildByteAndFrameResultRoundTrip) {
    HostMemory::ensure();
    HostMemory::set_build_byte(0xE8);
    EXPECT_EQ(HostMemory::read<std::uint8_t>(rbr::addr::kBuildByte), 0xE8);
    HostMemory::write<std::uint32_t>(rbr::addr::kFrameCallResult, 0x12345678u);
    EXPECT_EQ(HostMemory::read<std::uint32_t>(rbr::addr::kFrameCallResult), 0x12345678u);
    // Addresses are 32-bit here: the same numbers as in the game.
    EXPECT_EQ(sizeof(void*), 4u);
}
