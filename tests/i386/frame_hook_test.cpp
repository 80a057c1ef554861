// The frame hook as the 32-bit game runs it: StartStage's patch turns the
// host's call at 0x578CDF into a call of our hook, which must hand back every
// register but EAX untouched and EAX as the value at 0x1660CE8.
#include <gtest/gtest.h>

#include <unistd.h>

#include "frame_hook.h"
#include "host_memory.h"

using testhost::HostMemory;
namespace addr = rbr::addr;

namespace {

int g_routine_runs = 0;
bool g_original_ran = false;

extern "C" std::uint32_t original_target() {
    g_original_ran = true;
    return 0x1111;
}

}  // namespace

// Stands in for the plug-in's routine; it spoils the registers a C function may
// spoil, so the hook has to restore them.
extern "C" void grn_frame_routine() {
    ++g_routine_runs;
    asm volatile("movl $0xBAD, %%ecx\n movl $0xBAD, %%edx\n" ::: "ecx", "edx");
}

struct Registers {
    std::uint32_t ebx, ecx, edx, esi, edi, ebp, eax;
};

// Calls 0x578CDF with known values in every register and records them after.
extern "C" void run_patched_call(Registers* out);
asm(".text\n"
    ".globl run_patched_call\n"
    "run_patched_call:\n"
    "    pushl %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl 20(%esp)\n"  // out
    "    movl $0x11111111, %ebx\n"
    "    movl $0x22222222, %ecx\n"
    "    movl $0x33333333, %edx\n"
    "    movl $0x44444444, %esi\n"
    "    movl $0x55555555, %edi\n"
    "    movl $0x66666666, %ebp\n"
    "    movl $0x578CDF, %eax\n"
    "    call *%eax\n"
    "    xchgl (%esp), %eax\n"  // eax = out, the result kept on the stack
    "    movl %ebx, 0(%eax)\n"
    "    movl %ecx, 4(%eax)\n"
    "    movl %edx, 8(%eax)\n"
    "    movl %esi, 12(%eax)\n"
    "    movl %edi, 16(%eax)\n"
    "    movl %ebp, 20(%eax)\n"
    "    popl %ecx\n"
    "    movl %ecx, 24(%eax)\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

void write_call(addr::Address at, std::uintptr_t target) {
    HostMemory::write<std::uint8_t>(at, 0xE8);
    HostMemory::write<std::uint32_t>(at + 1, static_cast<std::uint32_t>(target - at - 5));
    HostMemory::write<std::uint8_t>(at + 5, 0xC3);  // so that running the call returns to us
}

TEST(FrameHook32, PatchedCallReachesTheHookAndKeepsEveryRegister) {
    HostMemory::ensure();
    write_call(addr::kFrameCall, reinterpret_cast<std::uintptr_t>(&original_target));
    HostMemory::write<std::uint32_t>(addr::kFrameCallResult, 0xCAFEF00D);

    Registers before{};
    run_patched_call(&before);
    EXPECT_TRUE(g_original_ran);
    EXPECT_EQ(before.eax, 0x1111u);

    grn::install_frame_hook(static_cast<unsigned long>(getpid()));
    EXPECT_EQ(HostMemory::read<std::uint8_t>(addr::kFrameCall), 0xE8);
    EXPECT_EQ(HostMemory::read<std::uint32_t>(addr::kFrameCall + 1),
              reinterpret_cast<std::uintptr_t>(&grn_frame_hook) - addr::kFrameCall - 5);

    Registers after{};
    g_original_ran = false;
    run_patched_call(&after);
    EXPECT_FALSE(g_original_ran);
    EXPECT_EQ(g_routine_runs, 1);
    EXPECT_EQ(after.ebx, 0x11111111u);
    EXPECT_EQ(after.ecx, 0x22222222u);
    EXPECT_EQ(after.edx, 0x33333333u);
    EXPECT_EQ(after.esi, 0x44444444u);
    EXPECT_EQ(after.edi, 0x55555555u);
    EXPECT_EQ(after.ebp, 0x66666666u);
    EXPECT_EQ(after.eax, 0xCAFEF00Du);
}
