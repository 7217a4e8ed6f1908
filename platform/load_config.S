// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// What a runtime's start-up code would otherwise give the DLL for its
// hardening, which the Windows loader reads from the image's load
// configuration directory (_load_config_used, which lld points the directory
// at and whose tables it fills in):
//
//   - Control Flow Guard: every indirect call goes through
//     __guard_check_icall_fptr (x86, ARM64) or __guard_dispatch_icall_fptr
//     (x64). Each points here to a routine that lets the call through; a
//     loader that enforces the guard puts its own checker there, which calls
//     only the functions of the table that lld writes (the functions whose
//     address is taken).
//   - Stack protection: a function with arrays on its stack puts
//     __stack_chk_guard below its return address and compares it before it
//     returns. The loader replaces the guard's well-known first value with a
//     random one before any code of the DLL runs (it is the load
//     configuration's SecurityCookie): the one variable of the DLL, which
//     the DLL itself only reads. A mismatch ends the process at once through
//     the fast-fail interrupt, as the system's own code does.
//   - On x86, the table of exception handlers (lld's, with -safeseh), which
//     is empty: no code of the DLL registers a handler.
#if defined(__i386__)
#define C(name) _##name  // C names of x86 take a leading underscore
#define PTR .long
#define FIRST_COOKIE 0xBB40E64E
#else
#define C(name) name
#define PTR .quad
#define FIRST_COOKIE 0x00002B992DDFA232
#endif

    .section .rdata,"dr"
    .p2align 3
    .globl  C(_load_config_used)
C(_load_config_used):
    .long   9f - C(_load_config_used)  // Size
    .long   0                 // TimeDateStamp
    .short  0, 0              // MajorVersion, MinorVersion
    .long   0, 0, 0           // GlobalFlagsClear, GlobalFlagsSet, CriticalSectionDefaultTimeout
    PTR     0, 0, 0, 0, 0     // DeCommit thresholds, LockPrefixTable, MaximumAllocationSize,
                              // VirtualMemoryThreshold
#if defined(__i386__)
    .long   0, 0              // ProcessHeapFlags, ProcessAffinityMask
#else
    .quad   0                 // ProcessAffinityMask
    .long   0                 // ProcessHeapFlags
#endif
    .short  0, 0              // CSDVersion, DependentLoadFlags
    PTR     0                 // EditList
    PTR     C(__stack_chk_guard)                  // SecurityCookie
#if defined(__i386__)
    PTR     C(__safe_se_handler_table), C(__safe_se_handler_count)
#else
    PTR     0, 0              // SEHandlerTable, SEHandlerCount: x86 only
#endif
    PTR     C(__guard_check_icall_fptr)           // GuardCFCheckFunctionPointer
#if defined(__x86_64__)
    PTR     __guard_dispatch_icall_fptr           // GuardCFDispatchFunctionPointer
#else
    PTR     0
#endif
    PTR     C(__guard_fids_table), C(__guard_fids_count)  // GuardCFFunctionTable, Count
    .long   C(__guard_flags)                      // GuardFlags
    .short  0, 0              // CodeIntegrity: Flags, Catalog
    .long   0, 0              //                CatalogOffset, Reserved
    PTR     C(__guard_iat_table), C(__guard_iat_count)
    PTR     C(__guard_longjmp_table), C(__guard_longjmp_count)
    PTR     0, 0              // DynamicValueRelocTable, CHPEMetadataPointer
    PTR     0, 0              // GuardRFFailureRoutine, GuardRFFailureRoutineFunctionPointer
    .long   0                 // DynamicValueRelocTableOffset
    .short  0, 0              // DynamicValueRelocTableSection, Reserved2
    PTR     0                 // GuardRFVerifyStackPointerFunctionPointer
    .long   0, 0              // HotPatchTableOffset, Reserved3
    PTR     0, 0              // EnclaveConfigurationPointer, VolatileMetadataPointer
    PTR     C(__guard_eh_cont_table), C(__guard_eh_cont_count)
9:

// The guard's routines as the loader finds them; it writes its own over them.
    .section .00cfg,"dr"
    .p2align 3
    .globl  C(__guard_check_icall_fptr)
C(__guard_check_icall_fptr):
    PTR     pass_the_call
#if defined(__x86_64__)
    .globl  __guard_dispatch_icall_fptr
__guard_dispatch_icall_fptr:
    .quad   make_the_call
#endif

    .data
    .p2align 3
    .globl  C(__stack_chk_guard)
C(__stack_chk_guard):
    PTR     FIRST_COOKIE

    .text
    .p2align 4
pass_the_call:                // the target (ecx, x15) is left as it is
    ret
#if defined(__x86_64__)
make_the_call:                // the target is in rax
    jmp     *%rax
#endif

// A frame whose guard was overwritten: the stack is not to be trusted, so
// nothing runs any more (FAST_FAIL_STACK_COOKIE_CHECK_FAILURE).
    .globl  C(__stack_chk_fail)
C(__stack_chk_fail):
#if defined(__aarch64__)
    mov     x0, #2
    brk     #0xf003
#else
    mov     $2, %ecx
    int     $0x29
#endif

#include "safe_seh.inc"
