// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// The stack probe of ARM64 Windows, which the ARM64 build links in place of a
// runtime's. A function whose frame is larger than a page calls it before it
// lowers sp, with the frame's size in 16-byte units in x15. Windows commits
// a thread's stack a page at a time, through the guard page just below what
// is committed: each page of the new frame is touched in turn, from the top
// down, so that the guard moves down ahead of the frame instead of being
// jumped over. It may use x16 and x17 and nothing else; sp is left as it is.
    .text
    .globl  __chkstk
    .p2align 2
__chkstk:
    lsl     x16, x15, #4          // the frame's size in bytes
    mov     x17, sp
1:  sub     x17, x17, #4096       // the next page down
    ldr     xzr, [x17]            // touch it
    subs    x16, x16, #4096
    b.gt    1b                    // more of the frame lies below it
    ret
