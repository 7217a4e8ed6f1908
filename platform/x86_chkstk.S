// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// The stack probes of x64 and x86 mingw code, which the DLLs link in place of
// a runtime's (platform/arm64_chkstk.S is ARM64's). A function whose frame is
// larger than a page calls one before it takes the frame, with the frame's
// size in bytes in eax (rax). Windows commits a thread's stack a page at a
// time, through the guard page just below what is committed: each page of
// the new frame is read in turn, from the top down, so that the guard moves
// down ahead of the frame instead of being jumped over.
//
// SIGTEST_PROBE names the probe, so that a test can build this code under a
// name of its own next to a runtime that has one.
    .text
#if defined(__x86_64__)
#ifndef SIGTEST_PROBE
#define SIGTEST_PROBE ___chkstk_ms
#endif
// x64: every register is kept, rsp too (the caller takes the frame).
    .globl  SIGTEST_PROBE
    .p2align 4
SIGTEST_PROBE:
    push    %rcx
    push    %rax
    lea     24(%rsp), %rcx        // the caller's rsp
1:  cmp     $0x1000, %rax
    jb      2f
    sub     $0x1000, %rcx         // the next page down
    test    %eax, (%rcx)          // read it
    sub     $0x1000, %rax
    jmp     1b
2:  sub     %rax, %rcx            // the frame's lowest byte
    test    %eax, (%rcx)
    pop     %rax
    pop     %rcx
    ret
#elif defined(__i386__)
#ifndef SIGTEST_PROBE
#define SIGTEST_PROBE __alloca
#endif
// x86: the probe takes the frame itself, returning with esp lowered by eax;
// every other register but eax is kept.
    .globl  SIGTEST_PROBE
    .p2align 4
SIGTEST_PROBE:
    push    %ecx
    lea     8(%esp), %ecx         // the caller's esp
1:  cmp     $0x1000, %eax
    jb      2f
    sub     $0x1000, %ecx         // the next page down
    test    %eax, (%ecx)          // read it
    sub     $0x1000, %eax
    jmp     1b
2:  sub     %eax, %ecx            // the frame's lowest byte, the caller's new esp
    test    %eax, (%ecx)
    mov     %esp, %eax            // where the caller's ecx and the return address are
    mov     %ecx, %esp
    mov     (%eax), %ecx
    pushl   4(%eax)               // the return address, below the frame
    ret
#endif

#include "safe_seh.inc"
