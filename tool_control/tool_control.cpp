#include "tool_control/tool_control.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace sigtest::tool_control {
namespace {

using internal::AskedWindows;

// More titled windows than any search passes over: those asked, and as many
// questions again.
constexpr std::size_t kMostSearchSteps = 2 * kMostWindowsAsked;

// The topmost titled window that is neither asked already nor a question
// raised by one that was. `none_left` when no titled window exists at all.
struct Search {
  platform::WindowHandle to_ask = nullptr;
  bool none_left = false;
};

Search FindWindowToAsk(platform::System& system, const AskedWindows& asked) {
  platform::WindowHandle window = system.FindTopLevelWindow(kToolWindowTitle, nullptr);
  if (window == nullptr) return {.none_left = true};
  // Searching on below each window passed over finds every instance, however
  // the survivors of an earlier one lie above it. The steps are bounded, so
  // that a tool reordering its windows cannot keep one search going.
  for (std::size_t step = 0; window != nullptr && step < kMostSearchSteps; ++step) {
    if (!asked.Contains(window)) {
      const platform::WindowHandle owner = system.OwnerOf(window);
      // A window that a window already asked has just raised is asking its
      // user about closing ("Save changes?"): WM_CLOSE would cancel it.
      if (owner == nullptr || !asked.Contains(owner)) return {.to_ask = window};
    }
    window = system.FindTopLevelWindow(kToolWindowTitle, window);
  }
  return {};
}

// False once there is no room left to remember the windows asked.
bool CloseOwnerAndOwned(platform::System& system, platform::WindowHandle found,
                        AskedWindows& asked) {
  platform::WindowHandle owner = system.OwnerOf(found);
  if (owner == nullptr) owner = found;  // an unowned window stands in for its owner
  internal::OwnerSought sought{&system, owner, &asked};
  system.ForEachTopLevelWindow(internal::CloseIfOwnedBy, &sought);
  return asked.Ask(system, owner);
}

}  // namespace

bool IsRunning(platform::System& system) noexcept {
  return system.FindTopLevelWindow(kToolWindowTitle, nullptr) != nullptr;
}

int ExitSigtest(platform::System& system) noexcept {
  AskedWindows asked;
  std::uint64_t waited = 0;
  for (;;) {
    const Search search = FindWindowToAsk(system, asked);
    if (search.none_left) return 0;

    if (search.to_ask != nullptr) {
      if (!CloseOwnerAndOwned(system, search.to_ask, asked)) return 0;
      continue;
    }

    // Only windows that outlived their request are left, or their questions:
    // give them time, but not for ever.
    if (waited >= kSurvivorPatienceMilliseconds) return 0;
    const std::uint64_t start = system.MonotonicMilliseconds();
    system.SleepMilliseconds(kSurvivorPollMilliseconds);
    const std::uint64_t slept = system.MonotonicMilliseconds() - start;
    waited += std::max<std::uint64_t>(slept, kSurvivorPollMilliseconds);
  }
}

namespace internal {

bool AskedWindows::Contains(platform::WindowHandle window) const noexcept {
  const std::span<const platform::WindowHandle> asked(windows_.data(), count_);
  return std::ranges::find(asked, window) != asked.end();
}

bool AskedWindows::Ask(platform::System& system, platform::WindowHandle window) noexcept {
  if (Contains(window)) return true;
  if (full()) return false;
  windows_[count_++] = window;
  system.SendClose(window);
  return true;
}

bool CloseIfOwnedBy(platform::WindowHandle window, void* context) noexcept {
  const auto* sought = static_cast<const OwnerSought*>(context);
  if (sought->system->OwnerOf(window) == sought->owner) sought->asked->Ask(*sought->system, window);
  return true;
}

}  // namespace internal
}  // namespace sigtest::tool_control
