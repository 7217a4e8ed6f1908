// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "bridge/native_calls.h"

#include "bridge/host_text.h"
#include "registry/registry_writer.h"
#include "tool_control/tool_control.h"

namespace sigtest::bridge {
namespace {

jint ToJint(int result) { return result != 0 ? 1 : 0; }

}  // namespace

jint WriteRegistry(JNIEnv* env, platform::System& system, jstring root_name, jstring sub_key,
                   jstring value_name, jint kind, jstring data) noexcept {
  if (root_name == nullptr || sub_key == nullptr || value_name == nullptr || data == nullptr) {
    return 0;
  }
  // A fetch that yields no text ends the call: JNI lets the VM raise an
  // OutOfMemoryError there (HotSpot raises none), and with an exception
  // pending the VM may be asked only to take back what it gave. So each fetch
  // waits on the one before it, and those already made are released.
  const HostText root(env, root_name);
  if (!root.ok()) return 0;
  const HostText key(env, sub_key);
  if (!key.ok()) return 0;
  const HostText name(env, value_name);
  if (!name.ok()) return 0;
  const HostText text(env, data);
  if (!text.ok()) return 0;

  return ToJint(registry::WriteRegistryValue(system, root.get(), key.get(), name.get(),
                                             static_cast<std::int32_t>(kind), text.get()));
}

jboolean IsRunning(platform::System& system) noexcept {
  return tool_control::IsRunning(system) ? JNI_TRUE : JNI_FALSE;
}

jint ExitSigtest(platform::System& system) noexcept {
  return ToJint(tool_control::ExitSigtest(system));
}

}  // namespace sigtest::bridge
