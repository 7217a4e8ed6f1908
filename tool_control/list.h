// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// A growable array of plain values for one ExitSigtest call, as large as the
// tool's windows make it: its memory is taken through the seam and given back
// when the list goes, on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/system.h"

namespace sigtest::tool_control {

template <typename T>
class List {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit List(platform::System& system) noexcept : system_(system) {}
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  ~List() {
    if (items_ != nullptr) system_.Free(items_);
  }

  // The new last item, or nullptr when no memory could be had for it; the
  // list then says it has failed, and keeps what it held.
  T* Append(const T& item) noexcept {
    if (size_ == capacity_ && !Grow()) return nullptr;
    T* const slot = items_ + size_++;
    *slot = item;
    return slot;
  }
  void Clear() noexcept { size_ = 0; }

  [[nodiscard]] bool failed() const noexcept { return failed_; }
  [[nodiscard]] std::uint32_t size() const noexcept { return size_; }
  [[nodiscard]] T& operator[](std::uint32_t i) noexcept { return items_[i]; }
  [[nodiscard]] const T& operator[](std::uint32_t i) const noexcept { return items_[i]; }
  [[nodiscard]] T* begin() noexcept { return items_; }
  [[nodiscard]] T* end() noexcept { return items_ + size_; }
  [[nodiscard]] const T* begin() const noexcept { return items_; }
  [[nodiscard]] const T* end() const noexcept { return items_ + size_; }

 private:
  bool Grow() noexcept {
    constexpr std::uint32_t kFirst = 16;
    constexpr std::uint32_t kMost = 0x7FFFFFFFU / sizeof(T);
    if (failed_ || capacity_ >= kMost / 2) {
      failed_ = true;
      return false;
    }
    const std::uint32_t capacity = capacity_ == 0 ? kFirst : 2 * capacity_;
    auto* const grown = static_cast<T*>(system_.Allocate(std::size_t{capacity} * sizeof(T)));
    if (grown == nullptr) {
      failed_ = true;
      return false;
    }
    for (std::uint32_t i = 0; i < size_; ++i) grown[i] = items_[i];
    if (items_ != nullptr) system_.Free(items_);
    items_ = grown;
    capacity_ = capacity;
    return true;
  }

  platform::System& system_;
  T* items_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace sigtest::tool_control
