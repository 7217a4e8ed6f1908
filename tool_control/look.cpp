// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "tool_control/look.h"

#include <algorithm>
#include <cstdint>

#include "tool_control/tool_control.h"

namespace sigtest::tool_control {
namespace {

using platform::WindowHandle;

std::uintptr_t Key(WindowHandle window) { return reinterpret_cast<std::uintptr_t>(window); }

struct Enumeration {
  Look* look;
  platform::System* system;
  bool failed;
};

bool Visit(WindowHandle window, void* context) {
  auto& e = *static_cast<Enumeration*>(context);
  Sight s{};
  s.window = window;
  s.owner = e.system->OwnerOf(window);
  s.owner_at = s.tree = s.memory = kNowhere;
  if (e.look->windows.Append(s) == nullptr) {
    e.failed = true;
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t Look::Find(WindowHandle window) const noexcept {
  const std::uint32_t* const first = by_handle_.begin();
  const std::uint32_t* const last = by_handle_.end();
  const std::uint32_t* const at = std::lower_bound(
      first, last, Key(window),
      [this](std::uint32_t place, std::uintptr_t key) { return Key(windows[place].window) < key; });
  return at != last && windows[*at].window == window ? *at : kNowhere;
}

// What the call already knows of a window it has dealt with is not read again.
void Look::ReadCreator(Sight& s, Memory& memory) noexcept {
  if (s.creator_read) return;
  s.creator_read = true;
  if (const Remembered* known = memory.Find(s.window)) {
    s.process = known->process;
    s.thread = known->thread;
    return;
  }
  const platform::WindowCreator creator = system_.CreatorOf(s.window);
  s.process = creator.process;
  s.thread = creator.thread;
}

// The topmost owner of the window at `place` in its own process.
std::uint32_t Look::TopInProcess(std::uint32_t place, Memory& memory) noexcept {
  std::uint32_t top = place;
  for (std::uint32_t steps = 0; steps < windows.size(); ++steps) {
    const std::uint32_t up = windows[top].owner_at;
    if (up == kNowhere) break;
    ReadCreator(windows[up], memory);
    if (windows[up].process != windows[place].process) break;
    top = up;
  }
  return top;
}

// Every window owned by a window of a tree joins that tree when it is of the
// same process; one of another process, or one that went during the look,
// holds back its owner.
void Look::Spread(Memory& memory) noexcept {
  for (bool grew = true; grew;) {
    grew = false;
    for (Sight& s : windows) {
      if (s.tree != kNowhere || s.owner_at == kNowhere) continue;
      Sight& owner = windows[s.owner_at];
      if (owner.tree == kNowhere) continue;
      ReadCreator(s, memory);
      if (s.process != 0 && s.process == owner.process) {
        s.tree = owner.tree;
        grew = true;
      } else {
        owner.owns_foreign = true;
      }
    }
  }
}

bool Look::Take(Memory& memory) noexcept {
  windows.Clear();
  by_handle_.Clear();
  complete = true;
  return Enumerate() && FindTrees(memory) && ReadTrees(memory);
}

// Every top-level window, and its owner; then the titled ones.
bool Look::Enumerate() noexcept {
  Enumeration enumeration{this, &system_, false};
  system_.ForEachTopLevelWindow(Visit, &enumeration);
  if (enumeration.failed) return false;
  for (std::uint32_t place = 0; place < windows.size(); ++place) {
    if (by_handle_.Append(place) == nullptr) return false;
  }
  std::sort(by_handle_.begin(), by_handle_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return Key(windows[a].window) < Key(windows[b].window);
  });
  for (Sight& s : windows) s.owner_at = s.owner != nullptr ? Find(s.owner) : kNowhere;

  // A search that walks further than there are windows, and as many again,
  // meets a tool that reorders its windows as they are searched: it is cut
  // short, and so is one that finds a window that opened since the
  // enumeration. Such a look sees too little to ask anything on.
  const std::uint64_t most_steps = 2 * std::uint64_t{windows.size()} + 2;
  WindowHandle titled = nullptr;
  std::uint64_t step = 0;
  for (; step < most_steps; ++step) {
    titled = system_.FindTopLevelWindow(kToolWindowTitle, titled);
    if (titled == nullptr) break;
    const std::uint32_t place = Find(titled);
    if (place == kNowhere) {
      complete = false;
    } else {
      windows[place].titled = true;
    }
  }
  if (step == most_steps) complete = false;
  return true;
}

// The trees' tops: the topmost owner in its process of each titled window
// and of each window the call has dealt with. A top owned by a window of
// another program stands in for its owner, unless that window is of a tree:
// then the titled window is that tree's question.
bool Look::FindTrees(Memory& memory) noexcept {
  List<std::uint32_t> foreign_owned(system_);
  for (std::uint32_t place = 0; place < windows.size(); ++place) {
    Sight& s = windows[place];
    if (!s.titled && memory.Find(s.window) == nullptr) continue;
    ReadCreator(s, memory);
    if (s.process == 0) continue;  // gone
    const std::uint32_t top = TopInProcess(place, memory);
    Sight& t = windows[top];
    if (t.tree != kNowhere) continue;
    if (t.owner_at == kNowhere) {
      t.tree = top;
    } else if (foreign_owned.Append(top) == nullptr) {
      return false;
    }
  }
  Spread(memory);
  while (StandInForOwners(foreign_owned, memory)) {
  }
  // A window of another tree owned by a window of a tree (a second instance
  // that stood in for its owner before that owner's tree was one) holds back
  // its owner as any window of another process does.
  for (const Sight& s : windows) {
    if (s.owner_at == kNowhere) continue;
    Sight& owner = windows[s.owner_at];
    if (owner.tree != kNowhere && s.tree != owner.tree) owner.owns_foreign = true;
  }
  return !foreign_owned.failed();
}

// Of the tops owned by another program's window, drops those that are a
// tree's question, and makes the first of the rest that is not owned from
// within another of them a tree (owners first: what they own may be their
// question). False when none was left.
bool Look::StandInForOwners(List<std::uint32_t>& foreign_owned, Memory& memory) noexcept {
  std::replace_if(
      foreign_owned.begin(), foreign_owned.end(),
      [this](std::uint32_t top) {
        return top != kNowhere && windows[windows[top].owner_at].tree != kNowhere;
      },
      kNowhere);
  std::uint32_t* next = nullptr;
  for (std::uint32_t& top : foreign_owned) {
    if (top == kNowhere) continue;
    if (next == nullptr) next = &top;
    const std::uint32_t owners_top = TopInProcess(windows[top].owner_at, memory);
    if (std::find(foreign_owned.begin(), foreign_owned.end(), owners_top) == foreign_owned.end()) {
      next = &top;
      break;
    }
  }
  if (next == nullptr) return false;
  if (windows[*next].tree == kNowhere) windows[*next].tree = *next;
  *next = kNowhere;
  Spread(memory);
  return true;
}

// How the trees' windows stand, and what the call keeps of each.
bool Look::ReadTrees(Memory& memory) noexcept {
  for (Sight& s : windows) {
    if (s.tree == kNowhere) continue;
    const platform::WindowState state = system_.StateOf(s.window);
    s.shown = state.shown;
    s.enabled = state.enabled;
    if (memory.Find(s.window) == nullptr && memory.Add(s.window, s.process, s.thread) == nullptr) {
      return false;
    }
  }
  memory.Sorted();
  for (Sight& s : windows) {
    if (s.tree != kNowhere) s.memory = memory.Place(s.window);
  }
  return !memory.failed();
}

}  // namespace sigtest::tool_control
