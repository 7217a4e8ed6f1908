// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "tool_control/tool_control.h"

#include <algorithm>
#include <cstdint>

#include "tool_control/list.h"
#include "tool_control/look.h"
#include "tool_control/memory.h"
#include "tool_control/rules.h"

namespace sigtest::tool_control {
namespace {

using platform::WindowHandle;

// One ExitSigtest: its clock, what it remembers, its last look, and the
// windows it glances at between looks.
struct Call {
  explicit Call(platform::System& s) noexcept
      : system(s), start_ms(s.MonotonicMilliseconds()), memory(s), look(s), watched(s) {}

  platform::System& system;
  const std::uint64_t start_ms;
  std::uint64_t slept_ms = 0;
  // How long the last look took: a look that would end past the deadline is
  // not begun (rule 7).
  std::uint64_t look_ms = 0;
  Memory memory;
  Look look;
  List<WindowHandle> watched;

  // Time on the call's clock, counted also in the sleeps asked for, so that a
  // clock that lags behind them cannot keep the call going.
  [[nodiscard]] std::uint64_t Spent() const noexcept {
    return std::max(system.MonotonicMilliseconds() - start_ms, slept_ms);
  }
  [[nodiscard]] std::uint64_t Left() const noexcept {
    return kSurvivorPatienceMilliseconds - std::min(Spent(), kSurvivorPatienceMilliseconds);
  }
};

// Rule 3: one request at a time per instance, posted as a click on the close
// box is queued, so that a busy window handles it once, when it is ready.
// False when there was no memory to remember it by.
bool Ask(Call& call, const Sight& s) {
  if (!call.system.PostClose(s.window)) return true;  // gone: nothing was asked
  Remembered& m = call.memory.At(s.memory);
  m.asked = true;
  m.shown_when_asked = s.shown;
  m.asked_at = call.Spent();
  if (call.memory.InstanceAsked(s.process)) return true;
  List<WindowHandle> there(call.system);
  for (const Sight& w : call.look.windows) {
    if (there.Append(w.window) == nullptr) return false;
  }
  return call.memory.NoteInstanceAsked(s.process, there);
}

// Whether the trees hold windows of another instance than `process`'s, which
// may be asked meanwhile.
bool AnotherInstance(const Look& look, std::uint32_t process) {
  return std::any_of(look.windows.begin(), look.windows.end(),
                     [&](const Sight& s) { return Look::InATree(s) && s.process != process; });
}

// How long to sleep before the next look: a poll, or less when a grace ends
// sooner or the deadline does; 0 when a look would end past the deadline.
// (A grace is looked at every poll, too: a question that the window asks and
// its user answers within it is seen, and so is its asking.)
std::uint32_t NextSleep(const Call& call, Decisions& decisions) {
  const std::uint64_t left = call.Left();
  if (left <= call.look_ms) return 0;
  std::uint64_t sleep = std::min<std::uint64_t>(kSurvivorPollMilliseconds, left - call.look_ms);
  if (const std::uint64_t grace = decisions.GraceLeft(); grace != 0) sleep = std::min(sleep, grace);
  return static_cast<std::uint32_t>(sleep);
}

// Sleeps `ms` before the next look. While a window asked or freed less than a
// poll ago is there, the first poll of it in naps of a millisecond, each
// followed by a glance at whether such a window has gone: a tool that closes
// at once, or a program that ends itself once its last window has gone, is
// looked at again at once.
void SleepUntilTheNextLook(Call& call, std::uint32_t ms) {
  std::uint32_t slept = 0;
  if (call.watched.size() != 0) {
    const std::uint32_t napping = std::min<std::uint32_t>(ms, kSurvivorPollMilliseconds);
    for (; slept < napping; ++slept) {
      call.system.SleepMilliseconds(1);
      ++call.slept_ms;
      const bool one_gone =
          std::any_of(call.watched.begin(), call.watched.end(),
                      [&](WindowHandle w) { return call.system.CreatorOf(w).process == 0; });
      if (one_gone) return;
    }
  }
  if (slept < ms) {
    call.system.SleepMilliseconds(ms - slept);
    call.slept_ms += ms - slept;
  }
}

// One step: a look, what it decides, the request it makes, if any, and the
// sleep before the next. False when the call is over: done, at the deadline,
// or out of memory (when in doubt, nothing more is asked).
bool Step(Call& call) {
  const std::uint64_t began = call.system.MonotonicMilliseconds();
  if (!call.look.Take(call.memory)) return false;
  Decisions decisions(call.system, call.look, call.memory, call.Spent());
  if (!decisions.Make()) return false;
  call.look_ms = call.system.MonotonicMilliseconds() - began;
  const Sight* next = decisions.NextToAsk();
  if (next != nullptr) {
    if (call.Left() == 0) return false;  // rule 7
    const Sight asked = *next;
    if (!Ask(call, asked)) return false;
    // Another instance goes on meanwhile: it is looked at again at once.
    if (AnotherInstance(call.look, asked.process) && call.Left() > call.look_ms) {
      return true;
    }
  } else if (decisions.Done()) {
    return false;
  }
  call.watched.Clear();
  for (const Sight& s : call.look.windows) {
    if (Look::InATree(s) && decisions.JustBegun(s) && call.watched.Append(s.window) == nullptr) {
      return false;
    }
  }
  const std::uint32_t sleep = NextSleep(call, decisions);
  if (sleep == 0) return false;
  SleepUntilTheNextLook(call, sleep);
  return true;
}

}  // namespace

bool IsRunning(platform::System& system) noexcept {
  return system.FindTopLevelWindow(kToolWindowTitle, nullptr) != nullptr;
}

int ExitSigtest(platform::System& system) noexcept {
  if (system.FindTopLevelWindow(kToolWindowTitle, nullptr) == nullptr) return 0;
  Call call(system);
  while (Step(call)) {
  }
  return 0;
}

}  // namespace sigtest::tool_control
