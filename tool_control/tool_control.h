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

// The tool's top-level window title. The window manager compares titles
// without regard to case, so "SIGNAL TEST" is the tool too.
inline constexpr char kToolWindowTitle[] = "Signal Test";

// How long ExitSigtest waits before looking again at windows that it has
// already asked to close, and how much waiting it accepts in all, in sleeps
// and inside the tool's handling of its requests, before it gives up.
inline constexpr std::uint32_t kSurvivorPollMilliseconds = 20;
inline constexpr std::uint64_t kSurvivorPatienceMilliseconds = 5000;

// How long an owner held back is left to act for itself once its windows
// have gone (a program may end itself, or ask its own question) before it
// is asked.
inline constexpr std::uint64_t kOwnerGraceMilliseconds = 100;

// The most windows one ExitSigtest deals with. A tool that opens a window for
// each one closed is given up on once this many have been dealt with.
inline constexpr std::size_t kMostWindowsAsked = 256;

// True when a top-level window titled "Signal Test" exists.
[[nodiscard]] bool IsRunning(platform::System& system) noexcept;

// Closes the tool as its user would, and takes what the tool answers. Pass
// after pass, it takes the topmost titled window not yet dealt with, and
// sends WM_CLOSE to every window of the tool's process owned by that
// window's owner (the window itself when it has none, or when its owner is
// another program's), in the system's order, then to the owner once all of
// those have closed, then in turn to the owner's own owner, up to the top.
// No window is asked twice, a disabled window is waited for until it is
// enabled, the tool's questions to its user are never asked, and no other
// program's window is ever asked (the policy is listed in
// tool_control.cpp). Gives up once it has waited for the patience above, in
// all, or once it has dealt with kMostWindowsAsked windows. Always returns 0.
int ExitSigtest(platform::System& system) noexcept;

namespace internal {

// How one ExitSigtest call has dealt with a window.
enum class Dealt : std::uint8_t {
  kAsked,      // sent WM_CLOSE
  kWaiting,    // disabled when met: asked once enabled (an owner: its windows first)
  kHeld,       // an owner whose windows have been asked, itself not yet
  kSettling,   // an owner held back whose windows have gone: asked after the grace
  kNext,       // an owner whose windows are next: one it owned has gone
  kAnswering,  // asking its user in answer to this call: never asked
  kLeft,       // another program's window: never asked, and its owner waits for it
};

struct DealtWith {
  platform::WindowHandle window;
  platform::WindowHandle owner;  // whose windows it was dealt with among; itself for an owner
  platform::WindowHandle above;  // for an owner: its own owner, dealt with once it has gone
  std::uint32_t process;
  Dealt how;
  std::uint32_t since_ms = 0;  // for an owner settling: the call's wait when its windows had gone
};

// The windows that one ExitSigtest call has dealt with, in fixed storage.
class Record {
 public:
  [[nodiscard]] const DealtWith* Find(platform::WindowHandle window) const noexcept;
  [[nodiscard]] DealtWith* Find(platform::WindowHandle window) noexcept;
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

// One ExitSigtest call: the system, what it has dealt with, and how long it
// has waited.
struct Call {
  platform::System* system;
  Record record;
  std::uint64_t waited_ms = 0;
  // The record is full, or a request was not handled within the patience:
  // nothing more is sent.
  bool over = false;
  // An owner was noted as next since the windows waited for were last looked at.
  bool next_noted = false;
};

// What CloseIfOwnedBy looks for, in which call.
struct OwnerSought {
  Call* call;
  platform::WindowHandle owner;
  std::uint32_t process;                // the tool's
  platform::WindowHandle found;         // the titled window that the pass began with: the tool's
  platform::WindowHandle owners_owner;  // set as the enumeration passes the owner itself
};

// Window enumeration callback: deals with `window` when its owner is the one
// sought by `context` (an OwnerSought) and it has not been dealt with yet: it
// is asked to close, or recorded as waiting (disabled) or left (another
// program's). True, so that the enumeration runs through every top-level
// window, until the call is over.
bool CloseIfOwnedBy(platform::WindowHandle window, void* context) noexcept;

}  // namespace internal
}  // namespace sigtest::tool_control
