// The DLLs' stack probe of x86 and x64 (platform/x86_chkstk.S), which a
// function whose frame is larger than a page calls: it must touch each page
// of the frame from the top down, for Windows commits a thread's stack
// through the guard page below what is committed, and a page skipped leaves
// the guard above a frame that is then written below it. Wine commits the
// whole stack at once, so here the pages are guarded by the test: each page
// that the probe touches loses its guard, and any page it skips keeps it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/stack_probe_cases.h"

// tests/stack_probe/probe_under_test.S
extern "C" std::uintptr_t sigtest_probe_from(std::uintptr_t sp, std::size_t bytes);

namespace sigtest::testing {
namespace {

// What the probe left, on a thread of its own, whose stack below is unused:
// the pages below sp that kept their guard, and the stack pointer it returned
// with, as far below sp as it lowered it.
struct Probed {
  std::string guarded;
  std::uintptr_t lowered = 0;
  bool kept_registers = false;
};

struct Run {
  ProbeCase c;
  Probed probed;
};

DWORD WINAPI Probe(void* argument) {
  Run& r = *static_cast<Run*>(argument);
  volatile char here = 0;
  // Far below this frame, on a page boundary, as a caller's sp would be.
  const std::uintptr_t sp =
      (reinterpret_cast<std::uintptr_t>(&here) & ~std::uintptr_t{kPage - 1}) - 16 * kPage;
  const std::size_t pages = (r.c.bytes + kPage - 1) / kPage;
  const std::uintptr_t lowest = sp - pages * kPage;
  DWORD old = 0;
  VirtualProtect(reinterpret_cast<void*>(lowest), (pages - r.c.unguarded) * kPage,
                 PAGE_READWRITE | PAGE_GUARD, &old);
  const std::uintptr_t after = sigtest_probe_from(sp, r.c.bytes);
  r.probed.kept_registers = after != 0;
  r.probed.lowered = after != 0 ? sp - after : 0;
  for (std::size_t page = r.c.unguarded + 1; page <= pages; ++page) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(reinterpret_cast<void*>(sp - page * kPage), &info, sizeof info);
    if ((info.Protect & PAGE_GUARD) != 0) r.probed.guarded += std::to_string(page) + " ";
  }
  // Whatever the probe left guarded goes back to plain memory.
  VirtualProtect(reinterpret_cast<void*>(lowest), pages * kPage, PAGE_READWRITE, &old);
  return 0;
}

Probed ProbeOnAThreadOfItsOwn(const ProbeCase& c) {
  Run run{c, {}};
  const HANDLE thread = CreateThread(nullptr, 0, Probe, &run, 0, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return run.probed;
}

TEST(StackProbe, TouchesEveryPageOfTheFrameAndKeepsTheRegisters) {
  const PVOID handler = AddVectoredExceptionHandler(1, GoOnAfterAGuardPage);
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE("a frame of " + std::to_string(c.bytes) + " bytes");
    const Probed probed = ProbeOnAThreadOfItsOwn(c);
    EXPECT_EQ(probed.guarded, "") << "pages below sp that the probe did not touch";
    EXPECT_TRUE(probed.kept_registers) << "the probe changed a register that it keeps";
    // x64's probe leaves the frame to its caller; x86's takes it.
    EXPECT_EQ(probed.lowered, sizeof(void*) == 8 ? 0 : c.bytes);
  }
  RemoveVectoredExceptionHandler(handler);
}

}  // namespace
}  // namespace sigtest::testing
