// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "tool_control/tool_control.h"

#include <algorithm>
#include <cstddef>

namespace sigtest::tool_control {
namespace {

using internal::Call;
using internal::Dealt;
using internal::DealtWith;
using platform::WindowHandle;

// More titled windows than any search passes over: every window dealt with,
// and as many questions again. A tool that reorders its windows while they
// are searched cannot keep one search going.
constexpr std::size_t kMostSearchSteps = 2 * kMostWindowsAsked;

// ------------------------------------------------------------------ policy
//
// ExitSigtest closes the tool as its user would, and takes what the tool
// answers. In full:
//
// - Only the tool's process is touched: a window of any other process is
//   never asked, and a tool window owned by another program's window is
//   dealt with as if it had no owner.
// - A disabled window is never asked: its user could not close it either. It
//   is looked at again on every poll, and asked once it is enabled and owns
//   no question (an owner that was disabled when met: its windows first).
// - A question is a titled window whose owner this call has dealt with (a
//   window asked, held back, or waited for), or is disabled (a modal box
//   disables its owner): the tool asking its user. It is never asked, and a
//   held owner that owns one is asking its user: it is not asked either. A
//   window waited for is asked only once it owns no titled window.
// - An owner is asked once every window dealt with for it has closed (one
//   held back, after a grace, in which it may end itself or ask its own
//   question); one
//   that turned disabled meanwhile is asking its user, and a held one is
//   asked only when it owns no window that appeared since. A refusal, a
//   Cancel or an open question holds it back, for good if the patience runs
//   out. Once it has gone, its own owner, if it is the tool's, is next.
// - No window is asked twice, and a request that is still being handled
//   when the patience runs out ends the call, leaving the tool as it is.
// - A search cut short by its bound answers "maybe": nothing more is asked
//   on its word, and the call waits.

bool OwnsTitledWindow(Call& call, WindowHandle owner) {
  platform::System& system = *call.system;
  WindowHandle titled = nullptr;
  for (std::size_t step = 0; step < kMostSearchSteps; ++step) {
    titled = system.FindTopLevelWindow(kToolWindowTitle, titled);
    if (titled == nullptr) return false;
    if (system.OwnerOf(titled) == owner) return true;
  }
  return true;
}

bool DealtWindowSurvives(Call& call, WindowHandle owner) {
  return std::ranges::any_of(call.record.entries(), [&](const DealtWith& entry) {
    return entry.window != owner && call.system->OwnerOf(entry.window) == owner;
  });
}

struct Unrecorded {
  Call* call;
  WindowHandle owner;
  bool found;
};

bool NoteUnrecorded(WindowHandle window, void* context) {
  auto* search = static_cast<Unrecorded*>(context);
  if (search->call->system->OwnerOf(window) == search->owner &&
      search->call->record.Find(window) == nullptr) {
    search->found = true;
    return false;
  }
  return true;
}

// Whether `owner` owns a window that this call has not met: one that the tool
// opened since its windows were asked.
bool OwnsNewWindow(Call& call, WindowHandle owner) {
  Unrecorded search{&call, owner, false};
  call.system->ForEachTopLevelWindow(NoteUnrecorded, &search);
  return search.found;
}

// ------------------------------------------------------------------ requests

// Records `entry`, over what the record holds for its window; nullptr, and
// the call over, when there is no room left.
DealtWith* Note(Call& call, const DealtWith& entry) {
  if (DealtWith* known = call.record.Find(entry.window)) {
    *known = entry;
    return known;
  }
  if (!call.record.Add(entry)) {
    call.over = true;
    return nullptr;
  }
  return &call.record.entries().back();
}

// Sends WM_CLOSE, with what is left of the patience (a poll at least) for the
// tool to handle it, and counts the time it took.
void Ask(Call& call, DealtWith& entry) {
  platform::System& system = *call.system;
  entry.how = Dealt::kAsked;
  const std::uint64_t left =
      kSurvivorPatienceMilliseconds - std::min(call.waited_ms, kSurvivorPatienceMilliseconds);
  const auto timeout =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(left, kSurvivorPollMilliseconds));
  const std::uint64_t start = system.MonotonicMilliseconds();
  const bool handled = system.SendClose(entry.window, timeout);
  call.waited_ms += system.MonotonicMilliseconds() - start;
  if (!handled) call.over = true;
}

// The owner of `owner`, when it is the tool's: next once `owner` has gone.
WindowHandle NextUp(Call& call, WindowHandle owner, std::uint32_t process) {
  const WindowHandle above = call.system->OwnerOf(owner);
  return above != nullptr && call.system->ProcessOf(above) == process ? above : nullptr;
}

// Once `entry`, an owner, has gone, its own owner is next.
void Climb(Call& call, DealtWith& entry) {
  if (entry.above == nullptr || call.system->ProcessOf(entry.window) != 0) return;
  const WindowHandle above = entry.above;
  entry.above = nullptr;
  if (call.record.Find(above) != nullptr) return;  // dealt with already
  if (Note(call, {above, above, nullptr, entry.process, Dealt::kNext}) != nullptr) {
    call.next_noted = true;
  }
}

// Asks `owner` once every window dealt with for it has closed. `at_once`:
// its windows were asked just now, in this pass, and all answered within a
// poll, so no user was asked meanwhile: it is asked at once, as it was met.
void AskOrHoldOwner(Call& call, DealtWith& owner, bool at_once) {
  if (DealtWindowSurvives(call, owner.window)) {
    owner.how = Dealt::kHeld;
    return;
  }
  if (!at_once && !call.system->IsEnabled(owner.window)) {
    owner.how = Dealt::kAnswering;
    return;
  }
  if (!at_once) {
    if (OwnsNewWindow(call, owner.window)) {
      owner.how = Dealt::kHeld;
      return;
    }
    if (owner.how != Dealt::kSettling) {
      owner.how = Dealt::kSettling;
      owner.since_ms = static_cast<std::uint32_t>(call.waited_ms);
      return;
    }
    if (call.waited_ms - owner.since_ms < kOwnerGraceMilliseconds) return;
  }
  Ask(call, owner);
  if (!call.over) Climb(call, owner);
}

// Deals with the windows that `owner` owns, then with `owner`, and once it
// has gone (if `climbs`) with its own owner. An owner met disabled is waited
// for, with all it owns; one that turned disabled after a window it owns was
// asked (`asked_below`) is asking its user. `found`, if any, is a window of
// the tool's process among those it owns.
void DealWithOwner(Call& call, WindowHandle owner, std::uint32_t process, bool climbs,
                   bool asked_below, WindowHandle found) {
  DealtWith* entry = Note(call, {owner, owner, nullptr, process, Dealt::kHeld});
  if (entry == nullptr) return;
  platform::System& system = *call.system;
  if (!system.IsEnabled(owner)) {
    entry->how = asked_below ? Dealt::kAnswering : Dealt::kWaiting;
    if (climbs) entry->above = NextUp(call, owner, process);
    return;
  }
  internal::OwnerSought sought{&call, owner, process, found, nullptr};
  const std::uint64_t waited_before = call.waited_ms;
  system.ForEachTopLevelWindow(internal::CloseIfOwnedBy, &sought);
  const bool at_once = call.waited_ms - waited_before < kSurvivorPollMilliseconds;
  // The enumeration has passed the owner too, and read its own owner.
  const WindowHandle above = sought.owners_owner;
  if (climbs && above != nullptr && system.ProcessOf(above) == process) entry->above = above;
  if (!call.over) AskOrHoldOwner(call, *entry, at_once);
}

// ------------------------------------------------------------------ passes

// The topmost titled window that is neither dealt with nor a question;
// `titled_left` unless no titled window is left at all.
struct Search {
  WindowHandle window = nullptr;
  WindowHandle owner = nullptr;
  bool titled_left = true;
};

Search FindWindowToAsk(Call& call) {
  platform::System& system = *call.system;
  WindowHandle window = nullptr;
  for (std::size_t step = 0; step < kMostSearchSteps; ++step) {
    window = system.FindTopLevelWindow(kToolWindowTitle, window);
    if (window == nullptr) return {.titled_left = step != 0};
    if (call.record.Find(window) != nullptr) continue;
    const WindowHandle owner = system.OwnerOf(window);
    DealtWith* owner_known = owner != nullptr ? call.record.Find(owner) : nullptr;
    if (owner_known == nullptr) return {window, owner};
    // A question: the owner held back over the windows it owns is asking
    // its user itself.
    if (owner_known->how == Dealt::kHeld || owner_known->how == Dealt::kSettling) {
      owner_known->how = Dealt::kAnswering;
    }
  }
  return {};
}

// One pass, over the owner of the window found.
void DealWithFound(Call& call, const Search& found) {
  platform::System& system = *call.system;
  const std::uint32_t process = system.ProcessOf(found.window);
  if (found.owner != nullptr && system.ProcessOf(found.owner) == process) {
    DealWithOwner(call, found.owner, process, true, false, found.window);
  } else {  // standing in for an owner that is none, or another program's
    DealWithOwner(call, found.window, process, false, false, nullptr);
  }
}

// Looks again at every window that the call waits for.
void LookAgain(Call& call) {
  platform::System& system = *call.system;
  call.next_noted = false;
  for (std::size_t i = 0; i < call.record.size() && !call.over; ++i) {
    DealtWith& entry = call.record.entries()[i];
    const bool owner = entry.owner == entry.window;
    if (entry.how == Dealt::kNext) {
      DealWithOwner(call, entry.window, entry.process, true, true, nullptr);
    } else if (entry.how == Dealt::kWaiting && system.IsEnabled(entry.window) &&
               !OwnsTitledWindow(call, entry.window)) {
      if (owner) {
        DealWithOwner(call, entry.window, entry.process, entry.above != nullptr, false, nullptr);
      } else {
        Ask(call, entry);
      }
    } else if (entry.how == Dealt::kHeld || entry.how == Dealt::kSettling) {
      AskOrHoldOwner(call, entry, false);
    } else if (owner) {
      Climb(call, entry);
    }
  }
}

// Whether a window that the call waits for is still there.
bool Waiting(Call& call) {
  return std::ranges::any_of(call.record.entries(), [&](const DealtWith& entry) {
    const bool waits = entry.how == Dealt::kHeld || entry.how == Dealt::kSettling ||
                       entry.how == Dealt::kWaiting || entry.how == Dealt::kNext ||
                       (entry.owner == entry.window && entry.above != nullptr);
    return waits && call.system->ProcessOf(entry.window) != 0;
  });
}

}  // namespace

bool IsRunning(platform::System& system) noexcept {
  return system.FindTopLevelWindow(kToolWindowTitle, nullptr) != nullptr;
}

int ExitSigtest(platform::System& system) noexcept {
  Call call{&system, {}};
  for (;;) {
    Search found;
    do {  // again at once when an owner has gone, for the owner above it
      LookAgain(call);
      while (!call.over) {
        found = FindWindowToAsk(call);
        if (found.window == nullptr) break;
        DealWithFound(call, found);
      }
    } while (call.next_noted && !call.over);
    if (call.over || (!found.titled_left && !Waiting(call))) return 0;

    // Only windows that outlived their request are left, questions, or
    // windows waited for: give them time, but not for ever. A sleep counts
    // a poll at least, however little the clock has moved.
    if (call.waited_ms >= kSurvivorPatienceMilliseconds) return 0;
    const std::uint64_t start = system.MonotonicMilliseconds();
    system.SleepMilliseconds(kSurvivorPollMilliseconds);
    const std::uint64_t slept = system.MonotonicMilliseconds() - start;
    call.waited_ms += std::max<std::uint64_t>(slept, kSurvivorPollMilliseconds);
  }
}

namespace internal {

const DealtWith* Record::Find(WindowHandle window) const noexcept {
  const auto all = entries();
  const auto found = std::ranges::find(all, window, &DealtWith::window);
  return found != all.end() ? &*found : nullptr;
}

DealtWith* Record::Find(WindowHandle window) noexcept {
  return const_cast<DealtWith*>(static_cast<const Record*>(this)->Find(window));
}

bool Record::Add(const DealtWith& entry) noexcept {
  if (full()) return false;
  entries_[count_++] = entry;
  return true;
}

bool CloseIfOwnedBy(WindowHandle window, void* context) noexcept {
  auto* sought = static_cast<OwnerSought*>(context);
  Call& call = *sought->call;
  platform::System& system = *call.system;
  const WindowHandle owner = system.OwnerOf(window);
  if (window == sought->owner) sought->owners_owner = owner;
  if (owner != sought->owner) return true;
  if (call.record.Find(window) != nullptr) return true;
  const std::uint32_t process =
      window == sought->found ? sought->process : system.ProcessOf(window);
  const Dealt how = process != sought->process  ? Dealt::kLeft
                    : !system.IsEnabled(window) ? Dealt::kWaiting
                                                : Dealt::kAsked;
  DealtWith* entry = Note(call, {window, sought->owner, nullptr, process, how});
  if (entry != nullptr && how == Dealt::kAsked) Ask(call, *entry);
  return !call.over;
}

}  // namespace internal
}  // namespace sigtest::tool_control
