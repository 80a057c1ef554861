#include "member_call.h"

#if TESTHOST_THISCALL_PROBE
// cdecl; EDI keeps the stack pointer after the pushes (callee-saved in every
// convention), so the difference after the call is what the callee popped.
asm(".text\n"
    ".globl _testhost_thiscall_probe\n"
    "_testhost_thiscall_probe:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 16(%ebp), %esi\n"  // words
    "    movl 20(%ebp), %ecx\n"  // count
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%esi,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  movl %esp, %edi\n"
    "    movl 12(%ebp), %ecx\n"  // self
    "    call *8(%ebp)\n"
    "    movl 24(%ebp), %ebx\n"  // result
    "    testl %ebx, %ebx\n"
    "    jz 3f\n"
    "    movl %eax, (%ebx)\n"
    "3:  movl %esp, %eax\n"
    "    subl %edi, %eax\n"
    "    leal -12(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");
#endif
