// The Linux stand-in for the operating system behind `Win32System`, so that
// the real exports can be loaded into a real JVM, with the natives of the
// test class sigtest.jvmtest.StandIn that set it up and read it back.
//
// It is the tests' one model of Windows (tests/support/fake_system.h), made
// the process's operating system: one instance behind one lock, as the real
// registry and window manager are. Names, paths and data are kept as the
// bytes the library passed; the codes that Java passes are the model's own,
// but for a root's: its place in registry/roots.h's table, as Roots.java
// (written from the table at build time) gives it.
#include <jni.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32_system.h"
#include "registry/roots.h"
#include "tests/support/fake_system.h"
#include "tool_control/tool_control.h"

namespace sigtest::platform {
namespace {

using testing::FakeSystem;

// The model, locked for as long as this lives.
class LockedOs {
 public:
  LockedOs() : lock_(Instance().mutex) {}
  FakeSystem* operator->() { return Instance().os.get(); }
  FakeSystem& operator*() { return *Instance().os; }
  // A fresh model, as a new machine would be.
  void Reset() { Instance().os = Fresh(); }

 private:
  // As the JVM tests want it: unrecorded and unguarded, since they make
  // millions of calls; with no key but those they make.
  static std::unique_ptr<FakeSystem> Fresh() {
    auto fresh = std::make_unique<FakeSystem>();
    fresh->recording = false;
    fresh->guard_runaways = false;
    fresh->only_made_keys = true;
    return fresh;
  }
  struct Shared {
    std::mutex mutex;
    std::unique_ptr<FakeSystem> os = Fresh();
  };
  static Shared& Instance() {
    static Shared shared;
    return shared;
  }
  std::lock_guard<std::mutex> lock_;
};

}  // namespace

Status Win32System::OpenKeyToSetValue(RegistryRoot root, const char* sub_key, KeyHandle* key) {
  return LockedOs()->OpenKeyToSetValue(root, sub_key, key);
}

Status Win32System::SetValue(KeyHandle key, const char* value_name, ValueType type,
                             const std::uint8_t* bytes, std::uint32_t size) {
  return LockedOs()->SetValue(key, value_name, type, bytes, size);
}

void Win32System::CloseKey(KeyHandle key) { LockedOs()->CloseKey(key); }

char* Win32System::DescribeStatus(Status status) { return LockedOs()->DescribeStatus(status); }

void Win32System::FreeDescription(char* text) { LockedOs()->FreeDescription(text); }

void Win32System::ShowInformation(const char* text, const char* caption) {
  LockedOs()->ShowInformation(text, caption);
}

WindowHandle Win32System::FindTopLevelWindow(const char* title, WindowHandle after) {
  return LockedOs()->FindTopLevelWindow(title, after);
}

WindowHandle Win32System::OwnerOf(WindowHandle window) { return LockedOs()->OwnerOf(window); }

WindowCreator Win32System::CreatorOf(WindowHandle window) { return LockedOs()->CreatorOf(window); }

WindowState Win32System::StateOf(WindowHandle window) { return LockedOs()->StateOf(window); }

// The visitor calls back in: it runs with the model unlocked.
void Win32System::ForEachTopLevelWindow(WindowVisitor visitor, void* context) {
  const std::vector<WindowHandle> windows = LockedOs()->TopLevelWindows();
  for (WindowHandle window : windows) {
    if (!visitor(window, context)) break;
  }
}

bool Win32System::PostClose(WindowHandle window) { return LockedOs()->PostClose(window); }

void* Win32System::Allocate(std::size_t bytes) { return LockedOs()->Allocate(bytes); }

void Win32System::Free(void* memory) { LockedOs()->Free(memory); }

std::uint64_t Win32System::MonotonicMilliseconds() { return LockedOs()->MonotonicMilliseconds(); }

void Win32System::SleepMilliseconds(std::uint32_t milliseconds) {
  LockedOs()->SleepMilliseconds(milliseconds);
}

}  // namespace sigtest::platform

// ------------------------------------------------------------ test natives
namespace {

using sigtest::platform::LockedOs;
using sigtest::platform::RegistryRoot;
using sigtest::testing::FakeSystem;

std::string Bytes(JNIEnv* env, jbyteArray array) {
  const jsize length = env->GetArrayLength(array);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
  return bytes;
}

jbyteArray NewBytes(JNIEnv* env, const std::string& bytes) {
  const auto length = static_cast<jsize>(bytes.size());
  jbyteArray array = env->NewByteArray(length);
  if (array != nullptr) {
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes.data()));
  }
  return array;
}

sigtest::platform::WindowHandle Handle(jint window) {
  return reinterpret_cast<sigtest::platform::WindowHandle>(static_cast<std::uintptr_t>(window));
}

jint Code(sigtest::platform::WindowHandle window) {
  return static_cast<jint>(reinterpret_cast<std::uintptr_t>(window));
}

// The root of Roots.java's code for it; for any other code, nothing, with an
// IllegalArgumentException pending.
std::optional<RegistryRoot> Root(JNIEnv* env, jint code) {
  const auto& roots = sigtest::registry::kRootNames;
  if (code >= 0 && static_cast<std::size_t>(code) < roots.size()) {
    return roots[static_cast<std::size_t>(code)].root;
  }
  const std::string why = "no root has the code " + std::to_string(code);
  jclass illegal = env->FindClass("java/lang/IllegalArgumentException");
  if (illegal != nullptr) env->ThrowNew(illegal, why.c_str());
  return std::nullopt;
}

// A status of this or more has no system text.
constexpr jint kFirstUndescribedStatus = 1000;

// The codes of the model's enums and the library's numbers, by the names
// that StandIn.java asks for them.
struct Named {
  const char* name;
  jint code;
};
constexpr Named kCodes[] = {
    {"REG_SZ", static_cast<jint>(sigtest::platform::ValueType::kText)},
    {"close", static_cast<jint>(FakeSystem::Answer::kClose)},
    {"ignore", static_cast<jint>(FakeSystem::Answer::kIgnore)},
    {"close later", static_cast<jint>(FakeSystem::Answer::kCloseLater)},
    {"patience ms", static_cast<jint>(sigtest::tool_control::kSurvivorPatienceMilliseconds)},
    {"poll ms", static_cast<jint>(sigtest::tool_control::kSurvivorPollMilliseconds)},
    {"first undescribed status", kFirstUndescribedStatus},
};

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_StandIn_code(JNIEnv* env, jclass /*cls*/,
                                                         jbyteArray name) {
  const std::string wanted = Bytes(env, name);
  for (const Named& named : kCodes) {
    if (wanted == named.name) return named.code;
  }
  return -1;
}

JNIEXPORT void JNICALL Java_sigtest_jvmtest_StandIn_reset(JNIEnv* /*env*/, jclass /*cls*/) {
  LockedOs os;
  os.Reset();
  os->first_undescribed_status = kFirstUndescribedStatus;
}

JNIEXPORT void JNICALL Java_sigtest_jvmtest_StandIn_makeKey(JNIEnv* env, jclass /*cls*/, jint root,
                                                            jbyteArray path, jint open_status,
                                                            jint write_status) {
  const std::optional<RegistryRoot> in = Root(env, root);
  if (!in) return;
  const std::string bytes = Bytes(env, path);
  LockedOs()->MakeKey(*in, bytes, open_status, write_status);
}

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_StandIn_valueType(JNIEnv* env, jclass /*cls*/,
                                                              jint root, jbyteArray path,
                                                              jbyteArray name) {
  const std::optional<RegistryRoot> in = Root(env, root);
  if (!in) return 0;
  const std::string key = Bytes(env, path);
  const std::string value_name = Bytes(env, name);
  LockedOs os;
  const auto* value = os->FindValue(*in, key, value_name);
  return value != nullptr ? static_cast<jint>(value->type) : 0;
}

JNIEXPORT jbyteArray JNICALL Java_sigtest_jvmtest_StandIn_valueData(JNIEnv* env, jclass /*cls*/,
                                                                    jint root, jbyteArray path,
                                                                    jbyteArray name) {
  const std::optional<RegistryRoot> in = Root(env, root);
  if (!in) return nullptr;
  const std::string key = Bytes(env, path);
  const std::string value_name = Bytes(env, name);
  std::string data;
  {
    LockedOs os;
    const auto* value = os->FindValue(*in, key, value_name);
    if (value == nullptr) return nullptr;
    data.assign(value->bytes.begin(), value->bytes.end());
  }
  return NewBytes(env, data);
}

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_StandIn_valueCount(JNIEnv* /*env*/, jclass /*cls*/) {
  return static_cast<jint>(LockedOs()->value_count());
}

JNIEXPORT jlong JNICALL Java_sigtest_jvmtest_StandIn_opens(JNIEnv* /*env*/, jclass /*cls*/) {
  return LockedOs()->opens;
}

JNIEXPORT jlong JNICALL Java_sigtest_jvmtest_StandIn_writes(JNIEnv* /*env*/, jclass /*cls*/) {
  return LockedOs()->sets;
}

JNIEXPORT jlong JNICALL Java_sigtest_jvmtest_StandIn_keysOpen(JNIEnv* /*env*/, jclass /*cls*/) {
  return LockedOs()->keys_open;
}

JNIEXPORT jbyteArray JNICALL Java_sigtest_jvmtest_StandIn_systemText(JNIEnv* env, jclass /*cls*/) {
  std::string text;
  {
    LockedOs os;
    text = os->description;
  }
  return NewBytes(env, text);
}

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_StandIn_boxCount(JNIEnv* /*env*/, jclass /*cls*/) {
  return static_cast<jint>(LockedOs()->boxes.size());
}

JNIEXPORT jbyteArray JNICALL Java_sigtest_jvmtest_StandIn_boxText(JNIEnv* env, jclass /*cls*/,
                                                                  jint index, jboolean caption) {
  std::string text;
  {
    LockedOs os;
    if (index < 0 || static_cast<std::size_t>(index) >= os->boxes.size()) return nullptr;
    const auto& box = os->boxes[static_cast<std::size_t>(index)];
    text = caption == JNI_TRUE ? box.caption : box.text;
  }
  return NewBytes(env, text);
}

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_StandIn_addWindow(JNIEnv* env, jclass /*cls*/,
                                                              jbyteArray title, jint owner,
                                                              jint answer, jint delay_ms) {
  std::string bytes = Bytes(env, title);
  LockedOs os;
  return Code(os->AddWindow({.name = "window",
                             .title = std::move(bytes),
                             .owner = Handle(owner),
                             .answer = static_cast<FakeSystem::Answer>(answer),
                             .delay_ms = static_cast<std::uint64_t>(delay_ms)}));
}

JNIEXPORT jboolean JNICALL Java_sigtest_jvmtest_StandIn_alive(JNIEnv* /*env*/, jclass /*cls*/,
                                                              jint window) {
  LockedOs os;
  os->SettleNow();
  return os->Exists(Handle(window)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jintArray JNICALL Java_sigtest_jvmtest_StandIn_closes(JNIEnv* env, jclass /*cls*/) {
  std::vector<jint> closes;
  {
    LockedOs os;
    for (const auto window : os->closed_windows) closes.push_back(Code(window));
  }
  const auto length = static_cast<jsize>(closes.size());
  jintArray array = env->NewIntArray(length);
  if (array != nullptr) env->SetIntArrayRegion(array, 0, length, closes.data());
  return array;
}

JNIEXPORT jlong JNICALL Java_sigtest_jvmtest_StandIn_now(JNIEnv* /*env*/, jclass /*cls*/) {
  return static_cast<jlong>(LockedOs()->now());
}

}  // extern "C"
