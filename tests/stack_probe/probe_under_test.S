// The DLLs' stack probe of x86 and x64 (platform/x86_chkstk.S), under a name
// of its own beside the probe of the test program's runtime, and
// sigtest_probe_from(sp, bytes), which calls it as a function with a frame of
// `bytes` would, but with the stack pointer at `sp`, so that the test chooses
// the pages it probes. It returns the stack pointer as the probe left it
// (x64: unmoved; x86: lowered by the frame), or 0 if the probe changed a
// register that it must keep; the stack pointer is put back after.
#if defined(__i386__)
#define SIGTEST_PROBE _sigtest_probe_under_test
#else
#define SIGTEST_PROBE sigtest_probe_under_test
#endif
#include "platform/x86_chkstk.S"

    .text
#if defined(__x86_64__)
    .globl  sigtest_probe_from
    .p2align 4
sigtest_probe_from:               // rcx: sp, rdx: bytes
    push    %rbp
    mov     %rsp, %rbp
    mov     %rdx, %rax            // the frame's size, as compilers pass it
    mov     %rcx, %rsp
    mov     $0x5eed, %ecx         // a register the probe keeps
    call    sigtest_probe_under_test
    cmp     $0x5eed, %rcx
    jne     1f
    cmp     %rdx, %rax            // rax kept: the caller takes the frame by it
    jne     1f
    mov     %rsp, %rax
    jmp     2f
1:  xor     %eax, %eax
2:  mov     %rbp, %rsp
    pop     %rbp
    ret
#elif defined(__i386__)
    .globl  _sigtest_probe_from
    .p2align 4
_sigtest_probe_from:              // cdecl: sp, bytes on the stack
    push    %ebp
    mov     %esp, %ebp
    push    %edx
    mov     8(%ebp), %ecx
    mov     12(%ebp), %eax        // the frame's size, as compilers pass it
    mov     $0x5eed, %edx         // registers the probe keeps
    mov     %ecx, %esp
    mov     $0x5eed, %ecx
    call    _sigtest_probe_under_test
    cmp     $0x5eed, %ecx
    jne     1f
    cmp     $0x5eed, %edx
    jne     1f
    mov     %esp, %eax
    jmp     2f
1:  xor     %eax, %eax
2:  lea     -4(%ebp), %esp
    pop     %edx
    pop     %ebp
    ret
#endif
