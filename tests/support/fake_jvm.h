// A stand-in for the Java VM's environment, enough to call native methods.
//
// Java strings are made here from their modified UTF-8 bytes. The VM serves
// GetStringUTFChars and ReleaseStringUTFChars only: every other slot of the
// function table aborts the process, naming the slot, so a native method that
// reaches for anything else fails its test. Each fetch hands out a fresh copy,
// so a text used after its release shows up under a memory checker, and the
// VM keeps account of what was fetched and given back. Asked whether a text is
// a copy, it answers "no" for every second one, as a VM that pins strings
// may: every text must be released whatever the answer.
#pragma once

#include <jni.h>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace sigtest::testing {

class FakeJvm {
 public:
  FakeJvm();
  FakeJvm(const FakeJvm&) = delete;
  FakeJvm& operator=(const FakeJvm&) = delete;
  ~FakeJvm();

  [[nodiscard]] JNIEnv* env() { return &env_.env; }

  // A Java string whose GetStringUTFChars bytes are `modified_utf8`.
  [[nodiscard]] jstring NewString(std::string_view modified_utf8);

  // The fetch with this 1-based number yields no text, as when the VM runs
  // out of memory; 0 lets every fetch succeed.
  void FailFetch(int number) { fail_fetch_ = number; }

  // Whether fetched() keeps a copy of every text fetched (the default); a long
  // run turns it off so that the record does not grow without end.
  void KeepFetchedTexts(bool keep) { keep_fetched_ = keep; }

  [[nodiscard]] int fetches() const { return fetches_; }
  [[nodiscard]] int releases() const { return releases_; }
  // The texts fetched, in order.
  [[nodiscard]] const std::vector<std::string>& fetched() const { return fetched_; }
  // Texts handed out and not yet given back.
  [[nodiscard]] std::size_t outstanding() const { return outstanding_.size(); }
  // Misuse seen: a release of a text not handed out, or against the wrong string.
  [[nodiscard]] const std::vector<std::string>& misuse() const { return misuse_; }

 private:
  struct Env {
    JNIEnv env;
    FakeJvm* self;
  };
  struct Loan {
    const char* chars;
    jstring string;
  };

  static FakeJvm& From(JNIEnv* env);
  static const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring string, jboolean* is_copy);
  static void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars);

  JNINativeInterface_ table_{};
  Env env_{};
  std::deque<std::string> strings_;
  std::vector<Loan> outstanding_;
  std::vector<std::string> fetched_;
  std::vector<std::string> misuse_;
  bool keep_fetched_ = true;
  int fail_fetch_ = 0;
  int fetches_ = 0;
  int releases_ = 0;
};

}  // namespace sigtest::testing
