// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "tool_control/tool_control.h"

#include <algorithm>
#include <cstddef>

namespace sigtest::tool_control {
namespace {

using internal::Dealt;
using internal::DealtWith;
using internal::Record;
using platform::System;
using platform::WindowHandle;

// More titled windows than any search passes over: every window dealt with,
// and as many questions again. A tool that reorders its windows while they
// are searched cannot keep one search going.
constexpr std::size_t kMostSearchSteps = 2 * kMostWindowsAsked;

// ------------------------------------------------------------------ policy
//
// What the tool answers to a close request is final; ExitSigtest never
// overrides it. In full:
//
// - A question is a titled window whose owner was asked in this call, or is
//   disabled (a modal box disables its owner): the tool asking its user
//   about closing. It is never asked: WM_CLOSE would answer it.
// - A window waits on its user when it is disabled and owns a question. It
//   has been asked, by this call or another: neither it nor what it owns is
//   asked again.
// - An owner is asked only once every window dealt with for it has closed. A
//   refusal, a Cancel or an open question holds it back, for good if the
//   patience runs out.
// - No window is asked twice.

bool OwnsTitledWindow(System& system, WindowHandle owner) {
  WindowHandle window = nullptr;
  for (std::size_t step = 0; step < kMostSearchSteps; ++step) {
    window = system.FindTopLevelWindow(kToolWindowTitle, window);
    if (window == nullptr) return false;
    if (system.OwnerOf(window) == owner) return true;
  }
  return false;
}

bool WaitsOnUser(System& system, WindowHandle window) {
  return !system.IsEnabled(window) && OwnsTitledWindow(system, window);
}

// Whether a titled window owned by `owner` is a question.
bool OwnsOnlyQuestions(System& system, const Record& record, WindowHandle owner) {
  const DealtWith* dealt = record.Find(owner);
  if (dealt != nullptr && dealt->how != Dealt::kHeld) return true;
  return !system.IsEnabled(owner);
}

bool OwnerMayBeAsked(System& system, const Record& record, WindowHandle owner) {
  for (const DealtWith& entry : record.entries()) {
    const bool survives =
        entry.owner == owner && entry.window != owner && system.OwnerOf(entry.window) == owner;
    if (survives) return false;
  }
  return true;
}

// ------------------------------------------------------------------ passes

// The topmost titled window that is neither dealt with nor a question, and
// the owner of the windows that its pass asks: its own, or itself when it has
// none. `none_left` when no titled window exists at all.
struct Search {
  WindowHandle to_ask = nullptr;
  WindowHandle owner = nullptr;
  bool none_left = false;
};

Search FindWindowToAsk(System& system, const Record& record) {
  WindowHandle window = system.FindTopLevelWindow(kToolWindowTitle, nullptr);
  if (window == nullptr) return {.none_left = true};
  // Searching on below each window passed over finds every instance, however
  // the survivors of an earlier one lie above it.
  for (std::size_t step = 0; window != nullptr && step < kMostSearchSteps; ++step) {
    if (record.Find(window) == nullptr) {
      const WindowHandle owner = system.OwnerOf(window);
      if (owner == nullptr) return {.to_ask = window, .owner = window};
      if (!OwnsOnlyQuestions(system, record, owner)) return {.to_ask = window, .owner = owner};
    }
    window = system.FindTopLevelWindow(kToolWindowTitle, window);
  }
  return {};
}

// Sends WM_CLOSE to `owner` now, or records it as held back. False once
// there is no room left to record it.
bool AskOrHoldOwner(System& system, Record& record, WindowHandle owner) {
  if (record.Find(owner) != nullptr) return true;  // held by an earlier pass
  const bool ask = OwnerMayBeAsked(system, record, owner);
  if (!record.Add({owner, owner, ask ? Dealt::kAsked : Dealt::kHeld})) return false;
  if (ask) system.SendClose(owner);
  return true;
}

// One pass over the owner that `search` found. An unowned window standing in
// for its owner may itself be waiting on its user: it is left with all it
// owns, its question among them. (A found window's own owner is enabled, or
// the window would be a question.)
bool DealWithOwnerAndOwned(System& system, Record& record, const Search& search) {
  const WindowHandle owner = search.owner;
  if (owner == search.to_ask && WaitsOnUser(system, owner)) {
    return record.Add({owner, owner, Dealt::kWaiting});
  }
  internal::OwnerSought sought{&system, owner, &record};
  system.ForEachTopLevelWindow(internal::CloseIfOwnedBy, &sought);
  return AskOrHoldOwner(system, record, owner);
}

// Asks each held owner whose windows have all closed since.
void AskOwnersNoLongerHeld(System& system, Record& record) {
  for (DealtWith& entry : record.entries()) {
    if (entry.how != Dealt::kHeld || !OwnerMayBeAsked(system, record, entry.window)) continue;
    entry.how = Dealt::kAsked;
    system.SendClose(entry.window);
  }
}

bool Holding(const Record& record) {
  return std::ranges::any_of(record.entries(),
                             [](const DealtWith& entry) { return entry.how == Dealt::kHeld; });
}

}  // namespace

bool IsRunning(System& system) noexcept {
  return system.FindTopLevelWindow(kToolWindowTitle, nullptr) != nullptr;
}

int ExitSigtest(System& system) noexcept {
  Record record;
  std::uint64_t waited = 0;
  for (;;) {
    AskOwnersNoLongerHeld(system, record);
    const Search search = FindWindowToAsk(system, record);
    if (search.to_ask != nullptr) {
      const std::size_t dealt = record.size();
      if (!DealWithOwnerAndOwned(system, record, search)) return 0;
      if (record.size() != dealt) continue;
    } else if (search.none_left && !Holding(record)) {
      return 0;
    }

    // Only windows that outlived their request are left, their questions, or
    // owners held back over them: give them time, but not for ever.
    if (waited >= kSurvivorPatienceMilliseconds) return 0;
    const std::uint64_t start = system.MonotonicMilliseconds();
    system.SleepMilliseconds(kSurvivorPollMilliseconds);
    const std::uint64_t slept = system.MonotonicMilliseconds() - start;
    waited += std::max<std::uint64_t>(slept, kSurvivorPollMilliseconds);
  }
}

namespace internal {

const DealtWith* Record::Find(WindowHandle window) const noexcept {
  const auto all = entries();
  const auto found = std::ranges::find(all, window, &DealtWith::window);
  return found != all.end() ? &*found : nullptr;
}

bool Record::Add(const DealtWith& entry) noexcept {
  if (full()) return false;
  entries_[count_++] = entry;
  return true;
}

bool CloseIfOwnedBy(WindowHandle window, void* context) noexcept {
  const auto* sought = static_cast<const OwnerSought*>(context);
  System& system = *sought->system;
  if (system.OwnerOf(window) != sought->owner || sought->record->Find(window) != nullptr) {
    return true;
  }
  const bool waiting = WaitsOnUser(system, window);
  if (sought->record->Add({window, sought->owner, waiting ? Dealt::kWaiting : Dealt::kAsked}) &&
      !waiting) {
    system.SendClose(window);
  }
  return true;
}

}  // namespace internal
}  // namespace sigtest::tool_control
