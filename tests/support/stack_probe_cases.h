// The cases of the stack probes' tests (tests/stack_probe/stack_probe_test.cpp
// for x86 and x64, tests/arm64/arm64_tests.cpp for ARM64): frames of many
// pages whose pages below sp the test guards, and the exception handler that
// lets the probe go on after it touched a guarded page.
#ifndef SIGTEST_TESTS_SUPPORT_STACK_PROBE_CASES_H_
#define SIGTEST_TESTS_SUPPORT_STACK_PROBE_CASES_H_

#include <windows.h>

#include <cstddef>

namespace sigtest::testing {

inline constexpr std::size_t kPage = 4096;

inline LONG CALLBACK GoOnAfterAGuardPage(EXCEPTION_POINTERS* exception) {
  return exception->ExceptionRecord->ExceptionCode == STATUS_GUARD_PAGE_VIOLATION
             ? EXCEPTION_CONTINUE_EXECUTION
             : EXCEPTION_CONTINUE_SEARCH;
}

struct ProbeCase {
  std::size_t bytes;      // the frame
  std::size_t unguarded;  // pages right below sp left for the exception dispatch's own frames
};

inline constexpr ProbeCase kProbeCases[] = {{12 * kPage, 3}, {20 * kPage + 16, 3}};

}  // namespace sigtest::testing

#endif  // SIGTEST_TESTS_SUPPORT_STACK_PROBE_CASES_H_
