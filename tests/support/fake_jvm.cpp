/*
 * Fills a JNI function table with one aborting trap per slot, then puts two working entries over
 * the traps. Native code holds only a JNIEnv pointer, so each working entry first recovers its
 * FakeJvm from it. A fetch records a loan that the matching release removes, and wrong releases
 * are noted without stopping the run.
 */
#include "tests/support/fake_jvm.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace sigtest::testing {
namespace {

constexpr std::size_t kSlots = sizeof(JNINativeInterface_) / sizeof(void*);

// Takes no arguments, whatever the real slot's signature: the slot number is part of the type.
template <std::size_t Slot>
void UnexpectedCall() {
  std::fprintf(stderr, "FakeJvm: the library called JNI function table slot %zu\n", Slot);
  std::fflush(stderr);
  std::abort();
}

using Trap = void (*)();

template <std::size_t... Slot>
constexpr std::array<Trap, sizeof...(Slot)> MakeTraps(std::index_sequence<Slot...>) {
  return {&UnexpectedCall<Slot>...};
}

constexpr auto kTraps = MakeTraps(std::make_index_sequence<kSlots>());
static_assert(sizeof(kTraps) == sizeof(JNINativeInterface_));

}  // namespace

FakeJvm::FakeJvm() {
  // The traps go in first, since this copy overwrites the whole table.
  std::memcpy(&table_, kTraps.data(), sizeof(table_));
  table_.GetStringUTFChars = &FakeJvm::GetStringUTFChars;
  table_.ReleaseStringUTFChars = &FakeJvm::ReleaseStringUTFChars;
  env_.env.functions = &table_;
  env_.self = this;
}

FakeJvm::~FakeJvm() {
  for (const Loan& loan : outstanding_) delete[] loan.chars;
}

jstring FakeJvm::NewString(std::string_view modified_utf8) {
  // A deque keeps its elements in place as it grows at the end, so the addresses handed out as
  // jstrings stay valid.
  strings_.emplace_back(modified_utf8);
  return reinterpret_cast<jstring>(&strings_.back());
}

// env is the first member of Env, so both share one address.
FakeJvm& FakeJvm::From(JNIEnv* env) { return *reinterpret_cast<Env*>(env)->self; }

const char* JNICALL FakeJvm::GetStringUTFChars(JNIEnv* env, jstring string, jboolean* is_copy) {
  FakeJvm& vm = From(env);
  ++vm.fetches_;
  if (string == nullptr) {
    vm.misuse_.emplace_back("GetStringUTFChars of a null string");
    return nullptr;
  }
  // Counting starts at 1 and includes null strings, so a fail_fetch_ of 0 never matches.
  if (vm.fetches_ == vm.fail_fetch_) return nullptr;
  const std::string& text = *reinterpret_cast<const std::string*>(string);
  if (vm.keep_fetched_) vm.fetched_.push_back(text);
  auto* chars = new char[text.size() + 1];
  std::memcpy(chars, text.c_str(), text.size() + 1);
  vm.outstanding_.push_back({chars, string});
  // Every second text is said to be the VM's own: JNI requires its release
  // just the same, and a caller that releases only copies leaks it.
  if (is_copy != nullptr) *is_copy = vm.fetches_ % 2 == 0 ? JNI_FALSE : JNI_TRUE;
  return chars;
}

void JNICALL FakeJvm::ReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars) {
  FakeJvm& vm = From(env);
  ++vm.releases_;
  for (auto it = vm.outstanding_.begin(); it != vm.outstanding_.end(); ++it) {
    if (it->chars != chars) continue;
    // The loan still ends here, so the text is freed once.
    if (it->string != string) vm.misuse_.emplace_back("text released against another string");
    delete[] it->chars;
    vm.outstanding_.erase(it);
    return;
  }
  vm.misuse_.emplace_back("release of a text not handed out (or released twice)");
}

}  // namespace sigtest::testing
