#include "bridge/native_calls.h"

#include "bridge/host_text.h"
#include "registry/registry_writer.h"
#include "tool_control/tool_control.h"

namespace sigtest::bridge {
namespace {

jboolean ToJboolean(int result) { return result != 0 ? JNI_TRUE : JNI_FALSE; }

}  // namespace

jboolean WriteRegistry(JNIEnv* env, platform::System& system, jstring root_name, jstring sub_key,
                       jstring value_name, jint kind, jstring data) noexcept {
  if (root_name == nullptr || sub_key == nullptr || value_name == nullptr || data == nullptr) {
    return JNI_FALSE;
  }
  // Once a fetch fails the VM has an exception pending and may be asked only
  // to take back what it gave, so each fetch waits on the one before it.
  const HostText root(env, root_name);
  if (!root.ok()) return JNI_FALSE;
  const HostText key(env, sub_key);
  if (!key.ok()) return JNI_FALSE;
  const HostText name(env, value_name);
  if (!name.ok()) return JNI_FALSE;
  const HostText text(env, data);
  if (!text.ok()) return JNI_FALSE;

  return ToJboolean(registry::WriteRegistryValue(system, root.get(), key.get(), name.get(),
                                                 static_cast<std::int32_t>(kind), text.get()));
}

jboolean IsRunning(platform::System& system) noexcept {
  return tool_control::IsRunning(system) ? JNI_TRUE : JNI_FALSE;
}

jboolean ExitSigtest(platform::System& system) noexcept {
  return ToJboolean(tool_control::ExitSigtest(system));
}

}  // namespace sigtest::bridge
