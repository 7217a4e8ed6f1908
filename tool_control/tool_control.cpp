#include "tool_control/tool_control.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace sigtest::tool_control {
namespace {

// The windows this call found and asked to close, the latest kept when more
// come than fit. Only the tool's titled windows go in, one per pass that asks.
class AskedWindows {
 public:
  [[nodiscard]] bool Contains(platform::WindowHandle window) const {
    return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
  }
  void Add(platform::WindowHandle window) {
    windows_[next_] = window;
    next_ = (next_ + 1) % windows_.size();
  }

 private:
  std::array<platform::WindowHandle, 16> windows_{};
  std::size_t next_ = 0;
};

void CloseOwnerAndOwned(platform::System& system, platform::WindowHandle found) {
  platform::WindowHandle owner = system.OwnerOf(found);
  if (owner == nullptr) owner = found;  // an unowned window stands in for its owner
  OwnerSought sought{&system, owner};
  system.ForEachTopLevelWindow(CloseIfOwnedBy, &sought);
  system.SendClose(owner);
}

}  // namespace

bool IsRunning(platform::System& system) noexcept {
  return system.FindTopLevelWindow(kToolWindowTitle) != nullptr;
}

int ExitSigtest(platform::System& system) noexcept {
  AskedWindows asked;
  std::uint64_t waited = 0;
  for (;;) {
    const platform::WindowHandle found = system.FindTopLevelWindow(kToolWindowTitle);
    if (found == nullptr) return 0;

    if (!asked.Contains(found)) {
      asked.Add(found);
      CloseOwnerAndOwned(system, found);
      continue;
    }

    // It outlived its request: give it time, but not for ever, and do not
    // ask again (a tool may be showing the user a question about closing).
    if (waited >= kSurvivorPatienceMilliseconds) return 0;
    const std::uint64_t start = system.MonotonicMilliseconds();
    system.SleepMilliseconds(kSurvivorPollMilliseconds);
    const std::uint64_t slept = system.MonotonicMilliseconds() - start;
    waited += std::max<std::uint64_t>(slept, kSurvivorPollMilliseconds);
  }
}

bool CloseIfOwnedBy(platform::WindowHandle window, void* context) noexcept {
  const auto* sought = static_cast<const OwnerSought*>(context);
  if (sought->system->OwnerOf(window) == sought->owner) sought->system->SendClose(window);
  return true;
}

}  // namespace sigtest::tool_control
