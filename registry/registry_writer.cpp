// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "registry/registry_writer.h"

#include <array>
#include <cstring>
#include <optional>

#include "registry/error_report.h"
#include "registry/number_text.h"
#include "registry/scoped_key.h"

namespace sigtest::registry {
namespace {

// Turns the host's strings into at most one registry write, and its outcome into 1 or 0.
// WriteRegistryValue looks up the root, opens the key, and only then converts the data by kind, so
// an unknown root or a key that does not open ends the call before the data is read. A status left
// empty means that no write was tried, and nothing is shown; a failing status from SetNumber or
// SetText goes to the user.
std::optional<platform::RegistryRoot> FindRoot(const char* root_name) {
  for (const RootName& row : kRootNames) {
    if (std::strcmp(root_name, row.name) == 0) return row.root;
  }
  return std::nullopt;
}

// REG_DWORD bytes, least significant first.
std::array<std::uint8_t, 4> DwordBytes(std::uint32_t number) {
  // 258 (0x00000102) becomes 02 01 00 00; shifting gives this order whatever the machine's own
  // byte order.
  return {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
          static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
}

platform::Status SetNumber(platform::System& system, platform::KeyHandle key,
                           const char* value_name, std::uint32_t number) {
  const auto bytes = DwordBytes(number);
  return system.SetValue(key, value_name, platform::ValueType::kNumber, bytes.data(),
                         static_cast<std::uint32_t>(bytes.size()));
}

std::optional<platform::Status> SetText(platform::System& system, platform::KeyHandle key,
                                        const char* value_name, const char* data) {
  const std::size_t size = std::strlen(data) + 1;  // with the terminating zero
  if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
    // Without this check the cast below would wrap: a size of 4294967296 would be passed on as 0.
    if (size > UINT32_MAX) return std::nullopt;  // more than a value can hold
  }
  return system.SetValue(key, value_name, platform::ValueType::kText,
                         reinterpret_cast<const std::uint8_t*>(data),
                         static_cast<std::uint32_t>(size));
}

}  // namespace

int WriteRegistryValue(platform::System& system, const char* root_name, const char* sub_key,
                       const char* value_name, std::int32_t kind, const char* data) noexcept {
  const std::optional<platform::RegistryRoot> root = FindRoot(root_name);
  if (!root) return 0;

  ScopedKey key(system);
  if (key.Open(*root, sub_key) != platform::kSuccess) return 0;

  std::optional<platform::Status> status;
  if (kind == kKindNumber) {
    if (const std::optional<std::uint32_t> number = ReadDwordText(data)) {
      status = SetNumber(system, key.get(), value_name, *number);
    }
  } else if (kind == kKindText) {
    status = SetText(system, key.get(), value_name, data);
  }
  if (!status) return 0;  // nothing to write: the key is closed unwritten
  if (*status == platform::kSuccess) return 1;

  // The key stays open while the modal box is up, as ScopedKey closes it only on return.
  ReportRefusedWrite(system, *status);
  return 0;
}

}  // namespace sigtest::registry
