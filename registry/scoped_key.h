// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// An opened registry key, closed when it goes out of scope.
#pragma once

#include "platform/system.h"

namespace sigtest::registry {

class ScopedKey {
 public:
  explicit ScopedKey(platform::System& system) noexcept : system_(system) {}
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ~ScopedKey() {
    if (key_ != nullptr) system_.CloseKey(key_);
  }

  // Opens an existing key for setting values; the raw status is returned.
  [[nodiscard]] platform::Status Open(platform::RegistryRoot root, const char* sub_key) noexcept {
    platform::KeyHandle opened = nullptr;
    const platform::Status status = system_.OpenKeyToSetValue(root, sub_key, &opened);
    if (status == platform::kSuccess) key_ = opened;
    return status;
  }

  [[nodiscard]] platform::KeyHandle get() const noexcept { return key_; }

 private:
  platform::System& system_;
  platform::KeyHandle key_ = nullptr;
};

}  // namespace sigtest::registry
