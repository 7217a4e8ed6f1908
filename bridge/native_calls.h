// What each native method does, with the operating system passed in.
#pragma once

#include <jni.h>

#include "platform/system.h"

namespace sigtest::bridge {

// writeRegistry: borrows the four texts in parameter order, writes the value
// and gives every borrowed text back. A null string, or one whose contents
// the VM cannot supply, gives JNI_FALSE with the registry untouched.
[[nodiscard]] jboolean WriteRegistry(JNIEnv* env, platform::System& system, jstring root_name,
                                     jstring sub_key, jstring value_name, jint kind,
                                     jstring data) noexcept;

[[nodiscard]] jboolean IsRunning(platform::System& system) noexcept;
[[nodiscard]] jboolean ExitSigtest(platform::System& system) noexcept;

}  // namespace sigtest::bridge
