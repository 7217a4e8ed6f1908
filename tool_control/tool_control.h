// Presence and shutdown of the signal-test tool, known by its top-level window.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace sigtest::tool_control {

// The tool's top-level window title, compared exactly.
inline constexpr char kToolWindowTitle[] = "Signal Test";

// How long ExitSigtest waits before looking again for a window that it has
// already asked to close, and how much such waiting it accepts in all before
// it gives up.
inline constexpr std::uint32_t kSurvivorPollMilliseconds = 20;
inline constexpr std::uint64_t kSurvivorPatienceMilliseconds = 5000;

// True when a top-level window titled "Signal Test" exists.
[[nodiscard]] bool IsRunning(platform::System& system) noexcept;

// Asks the tool's windows to close, pass after pass, until no top-level
// window titled "Signal Test" is left or the survivors have used up the
// patience above. In each pass, every top-level window owned by the found
// window's owner (the found window itself when it has none) is sent WM_CLOSE
// in the system's order, then that owner. Always returns 0.
int ExitSigtest(platform::System& system) noexcept;

// The owner sought by CloseIfOwnedBy, with the system to ask.
struct OwnerSought {
  platform::System* system;
  platform::WindowHandle owner;
};

// Window enumeration callback: sends WM_CLOSE to `window` when its owner is
// the one sought by `context` (an OwnerSought). Always returns true, so the
// enumeration runs through every top-level window.
bool CloseIfOwnedBy(platform::WindowHandle window, void* context) noexcept;

}  // namespace sigtest::tool_control
