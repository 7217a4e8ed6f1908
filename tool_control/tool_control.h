// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// Presence and shutdown of the signal-test tool, known by its top-level window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/system.h"

namespace sigtest::tool_control {

// The tool's top-level window title, compared exactly.
inline constexpr char kToolWindowTitle[] = "Signal Test";

// How long ExitSigtest waits before looking again at windows that it has
// already asked to close, and how much such waiting it accepts in all before
// it gives up.
inline constexpr std::uint32_t kSurvivorPollMilliseconds = 20;
inline constexpr std::uint64_t kSurvivorPatienceMilliseconds = 5000;

// The most windows one ExitSigtest deals with. A tool that opens a new window
// for each one closed is given up on once this many have been asked.
inline constexpr std::size_t kMostWindowsAsked = 256;

// True when a top-level window titled "Signal Test" exists.
[[nodiscard]] bool IsRunning(platform::System& system) noexcept;

// Asks the tool's windows to close, pass after pass, until no top-level
// window titled "Signal Test" is left. Each pass takes the topmost titled
// window not yet dealt with, and sends WM_CLOSE to every top-level window
// owned by that window's owner (the window itself when it has none), in the
// system's order, then to the owner once all of those have closed. What the
// tool answers is final: no window is asked twice, the tool's questions to
// its user are never asked, and an owner is never asked over a window of it
// that survived its request (the policy is listed in tool_control.cpp).
// Gives up once survivors have kept it waiting for the patience above, or
// once it has dealt with kMostWindowsAsked windows. Always returns 0.
int ExitSigtest(platform::System& system) noexcept;

namespace internal {

// How one ExitSigtest call has dealt with a window.
enum class Dealt : std::uint8_t {
  kAsked,    // sent WM_CLOSE
  kWaiting,  // waiting on its user, so asked already (by another call): left alone
  kHeld,     // an owner not asked yet, because a window asked for it survives
};

struct DealtWith {
  platform::WindowHandle window;
  platform::WindowHandle owner;  // the owner of the pass that dealt with it
  Dealt how;
};

// The windows that one ExitSigtest call has dealt with, in fixed storage.
class Record {
 public:
  [[nodiscard]] const DealtWith* Find(platform::WindowHandle window) const noexcept;
  [[nodiscard]] bool full() const noexcept { return count_ == entries_.size(); }
  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  // False, and nothing recorded, when there is no room left.
  bool Add(const DealtWith& entry) noexcept;
  [[nodiscard]] std::span<DealtWith> entries() noexcept { return {entries_.data(), count_}; }
  [[nodiscard]] std::span<const DealtWith> entries() const noexcept {
    return {entries_.data(), count_};
  }

 private:
  // Only the first count_ are ever read, so the rest is left unset: a call
  // that finds nothing does not clear 256 entries first.
  std::array<DealtWith, kMostWindowsAsked> entries_;
  std::size_t count_ = 0;
};

// What CloseIfOwnedBy looks for, and where it records what it does.
struct OwnerSought {
  platform::System* system;
  platform::WindowHandle owner;
  Record* record;
};

// Window enumeration callback: deals with `window` when its owner is the one
// sought by `context` (an OwnerSought) and it has not been dealt with yet: it
// is asked to close, or recorded as waiting on its user. Always returns true,
// so the enumeration runs through every top-level window.
bool CloseIfOwnedBy(platform::WindowHandle window, void* context) noexcept;

}  // namespace internal
}  // namespace sigtest::tool_control
