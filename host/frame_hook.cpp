#include "frame_hook.h"

#include "export.h"
#include "platform/host_patch.h"
#include "rbr/addresses.h"

#if defined(__i386__)
// The host calls us in the middle of its own frame code and relies on every
// register it had, so all of them but EAX are saved around the C++ routine;
// EAX then carries the value the replaced call would have returned.
#if defined(_WIN32)
#define GRN_ASM_SYMBOL(name) "_" #name
#else
#define GRN_ASM_SYMBOL(name) #name
#endif
asm(".text\n"
    ".globl " GRN_ASM_SYMBOL(grn_frame_hook) "\n"
    GRN_ASM_SYMBOL(grn_frame_hook) ":\n"
    "    pushfl\n"
    "    pushl %ebp\n"
    "    pushl %ebx\n"
    "    pushl %ecx\n"
    "    pushl %edx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl %esp, %ebp\n"
    "    andl $-16, %esp\n"  // the routine may use SSE on its stack
    "    call " GRN_ASM_SYMBOL(grn_frame_routine) "\n"
    "    movl %ebp, %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %edx\n"
    "    popl %ecx\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    popfl\n"
    "    movl 0x1660CE8, %eax\n"
    "    ret\n");
#else
extern "C" GRN_EXPORT_TO_TEST_HOSTS std::uint32_t grn_frame_hook() {
    grn_frame_routine();
    return *rbr::addr::at<const std::uint32_t>(rbr::addr::kFrameCallResult);
}
#endif

namespace grn {

void install_frame_hook(unsigned long pid) {
    using namespace rbr::addr;
    const auto target = reinterpret_cast<std::uintptr_t>(&grn_frame_hook);
    const auto displacement = static_cast<std::uint32_t>(target - kFrameCall - kFrameCallLength);
    platform::patch_byte(pid, kFrameCall, 0xE8);
    for (int i = 0; i < 4; ++i) {
        if (!platform::patch_byte(pid, kFrameCall + 1 + i, static_cast<std::uint8_t>(displacement >> (8 * i))))
            return;
    }
}

}  // namespace grn
