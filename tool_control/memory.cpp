// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "tool_control/memory.h"

#include <algorithm>
#include <cstdint>

namespace sigtest::tool_control {
namespace {

std::uintptr_t Key(platform::WindowHandle window) {
  return reinterpret_cast<std::uintptr_t>(window);
}

}  // namespace

std::uint32_t Memory::Place(platform::WindowHandle window) const noexcept {
  const Remembered* const first = entries_.begin();
  const Remembered* const last = first + sorted_;
  const Remembered* const at =
      std::lower_bound(first, last, Key(window),
                       [](const Remembered& r, std::uintptr_t key) { return Key(r.window) < key; });
  return at != last && at->window == window ? static_cast<std::uint32_t>(at - first) : kNowhere;
}

Remembered* Memory::Find(platform::WindowHandle window) noexcept {
  const std::uint32_t place = Place(window);
  return place != kNowhere ? &entries_[place] : nullptr;
}

Remembered* Memory::Add(platform::WindowHandle window, std::uint32_t process,
                        std::uint32_t thread) noexcept {
  Remembered entry{};
  entry.window = window;
  entry.process = process;
  entry.thread = thread;
  entry.opened_in_answer = InstanceAsked(process) && !WasThere(process, window);
  return entries_.Append(entry);
}

void Memory::Sorted() noexcept {
  std::sort(entries_.begin(), entries_.end(),
            [](const Remembered& a, const Remembered& b) { return Key(a.window) < Key(b.window); });
  sorted_ = entries_.size();
}

bool Memory::InstanceAsked(std::uint32_t process) const noexcept {
  return std::any_of(asked_.begin(), asked_.end(),
                     [&](const Instance& i) { return i.process == process; });
}

bool Memory::WasThere(std::uint32_t process, platform::WindowHandle window) const noexcept {
  for (const Instance& i : asked_) {
    if (i.process != process) continue;
    const platform::WindowHandle* first = there_.begin() + i.first;
    const platform::WindowHandle* last = first + i.count;
    return std::binary_search(
        first, last, window,
        [](platform::WindowHandle a, platform::WindowHandle b) { return Key(a) < Key(b); });
  }
  return false;
}

bool Memory::NoteInstanceAsked(std::uint32_t process,
                               const List<platform::WindowHandle>& windows) noexcept {
  if (InstanceAsked(process)) return true;
  const std::uint32_t first = there_.size();
  if (!std::all_of(windows.begin(), windows.end(), [this](platform::WindowHandle window) {
        return there_.Append(window) != nullptr;
      })) {
    return false;
  }
  std::sort(there_.begin() + first, there_.end(),
            [](platform::WindowHandle a, platform::WindowHandle b) { return Key(a) < Key(b); });
  return asked_.Append({process, first, there_.size() - first}) != nullptr;
}

}  // namespace sigtest::tool_control
