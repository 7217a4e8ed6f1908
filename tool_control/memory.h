// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// What one ExitSigtest call remembers of the tool's windows from one look to
// the next: what it has done to each, and what it has seen each do. Nothing
// of it outlives the call.
#pragma once

#include <cstdint>

#include "platform/system.h"
#include "tool_control/list.h"

namespace sigtest::tool_control {

inline constexpr std::uint32_t kNowhere = 0xFFFFFFFFU;

// One window of the tool's trees, as the user would speak of it. Times are
// on the call's clock.
struct Remembered {
  platform::WindowHandle window;
  std::uint32_t process;
  std::uint32_t thread;
  // It opened after its instance was first asked: the tool answering.
  bool opened_in_answer;
  // It has been asked to close (and so never will be again), and whether the
  // user could see it then.
  bool asked;
  bool shown_when_asked;
  // Seen disabled: at work, or asking its user.
  bool waited_for;
  // It has owned a titled window that opened in answer: it asked its user.
  bool asked_its_user;
  // It has owned a window that had to go before it; since `free_since` it
  // has owned none.
  bool had_to_wait;
  bool free;
  // Asked while shown, and hidden since `hidden_since`.
  bool hiding;
  std::uint64_t free_since;
  std::uint64_t hidden_since;
  // When it was asked.
  std::uint64_t asked_at;
};

class Memory {
 public:
  explicit Memory(platform::System& system) noexcept
      : entries_(system), asked_(system), there_(system) {}

  // What the call remembers of `window`, or nullptr.
  [[nodiscard]] Remembered* Find(platform::WindowHandle window) noexcept;
  [[nodiscard]] std::uint32_t Place(platform::WindowHandle window) const noexcept;
  [[nodiscard]] Remembered& At(std::uint32_t place) noexcept { return entries_[place]; }

  // A window that joins the tool's trees; nullptr when there is no memory
  // left. Until Sorted() it is not found.
  Remembered* Add(platform::WindowHandle window, std::uint32_t process,
                  std::uint32_t thread) noexcept;
  // Makes what was added since the last call findable.
  void Sorted() noexcept;

  // Whether a window of this instance (process) has been asked anything.
  [[nodiscard]] bool InstanceAsked(std::uint32_t process) const noexcept;
  // Its first request: `windows` are the top-level windows there then, any
  // of which may join the trees later without having opened in answer.
  bool NoteInstanceAsked(std::uint32_t process,
                         const List<platform::WindowHandle>& windows) noexcept;

  [[nodiscard]] bool failed() const noexcept {
    return entries_.failed() || asked_.failed() || there_.failed();
  }

 private:
  List<Remembered> entries_;  // by handle, but for those added since the last sort
  std::uint32_t sorted_ = 0;  // how many are in order
  struct Instance {
    std::uint32_t process;
    std::uint32_t first;  // its windows in `there_`, by handle
    std::uint32_t count;
  };
  [[nodiscard]] bool WasThere(std::uint32_t process, platform::WindowHandle window) const noexcept;
  List<Instance> asked_;                // the instances asked
  List<platform::WindowHandle> there_;  // what was there when each was first asked
};

}  // namespace sigtest::tool_control
