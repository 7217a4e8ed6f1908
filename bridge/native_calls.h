// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// What each native method does, with the operating system passed in.
#pragma once

#include <jni.h>

#include "platform/system.h"

namespace sigtest::bridge {

// writeRegistry and ExitSigtest answer with a whole jint, 1 or 0, so that a
// host that declares the result `int` reads the same value as one that
// declares it `boolean` (a jboolean result defines only the low 8 bits of the
// result register, and an `int` declaration reads all of them).

// writeRegistry: borrows the four texts in parameter order, writes the value
// and gives every borrowed text back. A null string, or one whose contents
// the VM cannot supply, gives 0 with the registry untouched.
[[nodiscard]] jint WriteRegistry(JNIEnv* env, platform::System& system, jstring root_name,
                                 jstring sub_key, jstring value_name, jint kind,
                                 jstring data) noexcept;

[[nodiscard]] jboolean IsRunning(platform::System& system) noexcept;
// Always 0.
[[nodiscard]] jint ExitSigtest(platform::System& system) noexcept;

}  // namespace sigtest::bridge
