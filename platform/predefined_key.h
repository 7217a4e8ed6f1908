// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// The predefined key that a RegistryRoot numbers, for the code that talks
// to Windows: the DLL's Win32System and the test programs.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "platform/system.h"

namespace sigtest::platform {

// As <winreg.h> makes the handle: the number as a LONG, widened with its sign.
inline HKEY PredefinedKey(RegistryRoot root) {
  return reinterpret_cast<HKEY>(
      static_cast<ULONG_PTR>(static_cast<LONG>(static_cast<std::uint32_t>(root))));
}

}  // namespace sigtest::platform
