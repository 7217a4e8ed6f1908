// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// The real operating system behind the `System` seam.
#pragma once

#include "platform/system.h"

namespace sigtest::platform {

class Win32System final : public System {
 public:
  Win32System() = default;
  ~Win32System() = default;

  Status OpenKeyToSetValue(RegistryRoot root, const char* sub_key, KeyHandle* key) override;
  Status SetValue(KeyHandle key, const char* value_name, ValueType type, const std::uint8_t* bytes,
                  std::uint32_t size) override;
  void CloseKey(KeyHandle key) override;

  char* DescribeStatus(Status status) override;
  // Releases with LocalFree, to match the buffer that FormatMessageA allocates; free or delete[]
  // would not.
  void FreeDescription(char* text) override;
  void ShowInformation(const char* text, const char* caption) override;

  WindowHandle FindTopLevelWindow(const char* title, WindowHandle after) override;
  WindowHandle OwnerOf(WindowHandle window) override;
  WindowCreator CreatorOf(WindowHandle window) override;
  WindowState StateOf(WindowHandle window) override;
  void ForEachTopLevelWindow(WindowVisitor visitor, void* context) override;
  bool PostClose(WindowHandle window) override;

  void* Allocate(std::size_t bytes) override;
  void Free(void* memory) override;

  std::uint64_t MonotonicMilliseconds() override;
  void SleepMilliseconds(std::uint32_t milliseconds) override;
};

}  // namespace sigtest::platform
