// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// One look at the desktop, as plain data: every top-level window and its
// owner, which are titled "Signal Test", and, for the windows of the tool's
// trees, whose they are and how they stand. The decisions read nothing else.
//
// A tree is the windows under the topmost owner, in its process, of a titled
// window (a window with no owner, or whose owner is another program's,
// stands in for its owner), and under each window that the call has dealt
// with and that is still there. A titled window of another process owned by
// a window of a tree is that tool's question, not a tree of its own.
#pragma once

#include <cstdint>

#include "platform/system.h"
#include "tool_control/list.h"
#include "tool_control/memory.h"

namespace sigtest::tool_control {

struct Sight {
  platform::WindowHandle window;
  platform::WindowHandle owner;
  std::uint32_t owner_at;  // the owner's place in the look, or kNowhere
  std::uint32_t tree;      // the place of its tree's top, or kNowhere: not the tool's
  std::uint32_t process;   // read for the windows that the trees need: 0 before, or once gone
  std::uint32_t thread;
  std::uint32_t memory;  // its place in the call's memory, for a window of a tree
  bool creator_read;
  bool titled;
  // Read for the windows of the trees alone.
  bool shown;  // the user can see and reach it
  bool enabled;
  // It owns a window of another process, or one that went during the look.
  bool owns_foreign;
};

class Look {
 public:
  explicit Look(platform::System& system) noexcept
      : windows(system), by_handle_(system), system_(system) {}

  // Reads the desktop afresh. False when there was no memory for it.
  bool Take(Memory& memory) noexcept;

  // The place of `window` in this look, or kNowhere.
  [[nodiscard]] std::uint32_t Find(platform::WindowHandle window) const noexcept;
  // Its owner, when that is of the same tree.
  [[nodiscard]] const Sight* OwnerInTree(const Sight& s) const noexcept {
    return s.owner_at != kNowhere && windows[s.owner_at].tree == s.tree && s.tree != kNowhere
               ? &windows[s.owner_at]
               : nullptr;
  }
  [[nodiscard]] static bool InATree(const Sight& s) noexcept { return s.tree != kNowhere; }

  // In z-order, from the top.
  List<Sight> windows;
  // This look saw all it had to: every titled window that the search found
  // was one that the enumeration met, and the search came to its end.
  bool complete = true;

 private:
  bool Enumerate() noexcept;
  bool FindTrees(Memory& memory) noexcept;
  bool StandInForOwners(List<std::uint32_t>& foreign_owned, Memory& memory) noexcept;
  bool ReadTrees(Memory& memory) noexcept;
  void ReadCreator(Sight& s, Memory& memory) noexcept;
  std::uint32_t TopInProcess(std::uint32_t place, Memory& memory) noexcept;
  void Spread(Memory& memory) noexcept;

  List<std::uint32_t> by_handle_;  // places, in the order of their handles
  platform::System& system_;
};

}  // namespace sigtest::tool_control
