// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// A Java string's contents, borrowed from the VM for the length of a call.
#pragma once

#include <jni.h>

namespace sigtest::bridge {

// Holds the modified UTF-8 bytes of a Java string, zero-terminated, and hands
// them back to the VM when it goes out of scope. A null string is never
// passed to the VM; it, like a string whose contents the VM cannot supply,
// leaves the text empty (`ok()` false) and nothing to release.
class HostText {
 public:
  HostText(JNIEnv* env, jstring string) noexcept
      : env_(env),
        string_(string),
        chars_(string != nullptr ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
  HostText(const HostText&) = delete;
  HostText& operator=(const HostText&) = delete;
  ~HostText() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
  }

  [[nodiscard]] bool ok() const noexcept { return chars_ != nullptr; }
  [[nodiscard]] const char* get() const noexcept { return chars_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

}  // namespace sigtest::bridge
