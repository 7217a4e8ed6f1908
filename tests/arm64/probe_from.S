// sigtest_probe_from(sp, bytes): calls __chkstk (platform/arm64_chkstk.S) as
// a function with a frame of `bytes` would, but with sp at `sp` (x0), so
// that the test chooses the pages it probes; sp is put back after.
    .text
    .globl  sigtest_probe_from
    .p2align 2
sigtest_probe_from:
    stp     x29, x30, [sp, #-16]!
    mov     x29, sp
    lsr     x15, x1, #4           // the frame in 16-byte units, as compilers pass it
    mov     sp, x0
    bl      __chkstk
    mov     sp, x29
    ldp     x29, x30, [sp], #16
    ret
