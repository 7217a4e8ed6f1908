// Presence and shutdown of the signal-test tool, known by its top-level window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/system.h"

namespace sigtest::tool_control {

// The tool's top-level window title, compared exactly.
inline constexpr char kToolWindowTitle[] = "Signal Test";

// How long ExitSigtest waits before looking again at windows that it has
// already asked to close, and how much such waiting it accepts in all before
// it gives up.
inline constexpr std::uint32_t kSurvivorPollMilliseconds = 20;
inline constexpr std::uint64_t kSurvivorPatienceMilliseconds = 5000;

// The most windows one ExitSigtest asks to close. A tool that opens a new
// window for each one closed is given up on once this many have been asked.
inline constexpr std::size_t kMostWindowsAsked = 256;

// True when a top-level window titled "Signal Test" exists.
[[nodiscard]] bool IsRunning(platform::System& system) noexcept;

// Asks the tool's windows to close, pass after pass, until no top-level
// window titled "Signal Test" is left. Each pass takes the topmost titled
// window not yet asked, and sends WM_CLOSE to every top-level window owned by
// that window's owner (the window itself when it has none), in the system's
// order, then to the owner. No window is asked twice. A titled window owned
// by one already asked is the tool's own question about closing, left for
// its user. Gives up once windows that were asked, and such questions, have
// kept it waiting for the patience above, or once it has asked
// kMostWindowsAsked windows. Always returns 0.
int ExitSigtest(platform::System& system) noexcept;

namespace internal {

// The windows that one ExitSigtest call has sent WM_CLOSE, in fixed storage.
class AskedWindows {
 public:
  [[nodiscard]] bool Contains(platform::WindowHandle window) const noexcept;
  [[nodiscard]] bool full() const noexcept { return count_ == windows_.size(); }
  // Sends WM_CLOSE to `window` unless it has been asked already or there is
  // no room left to remember it; true when it has been asked, now or before.
  bool Ask(platform::System& system, platform::WindowHandle window) noexcept;

 private:
  // Only the first count_ are ever read, so the rest is left unset: a call
  // that finds nothing does not clear 256 entries first.
  std::array<platform::WindowHandle, kMostWindowsAsked> windows_;
  std::size_t count_ = 0;
};

// What CloseIfOwnedBy looks for, and where it records what it asks.
struct OwnerSought {
  platform::System* system;
  platform::WindowHandle owner;
  AskedWindows* asked;
};

// Window enumeration callback: asks `window` to close when its owner is the
// one sought by `context` (an OwnerSought) and it has not been asked yet.
// Always returns true, so the enumeration runs through every top-level window.
bool CloseIfOwnedBy(platform::WindowHandle window, void* context) noexcept;

}  // namespace internal
}  // namespace sigtest::tool_control
