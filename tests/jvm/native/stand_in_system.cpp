// A Linux stand-in for the operating system behind `Win32System`, so that the
// real exports can be loaded into a real JVM, with the natives of the test
// class sigtest.jvmtest.StandIn that set it up and read it back.
//
// The stand-in is the process's one operating system, so it is process-wide
// state behind one lock, as the real registry and window manager are:
// - a registry of keys made beforehand by the test, each of which may refuse
//   the open or the write with a chosen status, holding the values written;
// - a list of top-level windows in z-order, each with a title, an owner and a
//   way of answering WM_CLOSE (close, ignore, close some time later);
// - a recorder of message boxes;
// - a clock that moves only when the library sleeps.
// Names, paths and data are kept as the bytes the library passed.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32_system.h"

namespace sigtest::platform {
namespace {

struct Value {
  std::uint32_t type;
  std::string bytes;
};

struct Key {
  Status open_status;
  Status write_status;
  std::map<std::string, Value> values;
};

enum class Answer : std::int32_t { kClose = 0, kIgnore = 1, kCloseLater = 2 };

struct Window {
  std::string title;
  std::uintptr_t owner;  // 0: none
  Answer answer;
  std::uint64_t delay_ms;
  bool alive = true;
  bool closing = false;
  std::uint64_t close_at = 0;
};

struct Box {
  std::string text;
  std::string caption;
};

// A status of 1000 or more has no system text.
constexpr Status kFirstUndescribedStatus = 1000;

struct StandInOs {
  std::mutex mutex;
  std::map<std::pair<int, std::string>, Key> keys;
  std::int64_t opens = 0;
  std::int64_t writes = 0;
  std::int64_t keys_open = 0;
  std::vector<Box> boxes;
  std::vector<Window> windows;  // a window's handle is its index + 1
  std::vector<std::int32_t> closes;
  std::uint64_t now_ms = 1000;

  void Reset() {
    keys.clear();
    opens = writes = keys_open = 0;
    boxes.clear();
    windows.clear();
    closes.clear();
    now_ms = 1000;
  }

  Window* Find(WindowHandle handle) {
    const auto index = reinterpret_cast<std::uintptr_t>(handle);
    if (index == 0 || index > windows.size() || !windows[index - 1].alive) return nullptr;
    return &windows[index - 1];
  }

  // Destroying a window destroys the windows it owns, as Windows does.
  void Destroy(std::uintptr_t handle) {
    windows[handle - 1].alive = false;
    for (std::uintptr_t i = 1; i <= windows.size(); ++i) {
      if (windows[i - 1].alive && windows[i - 1].owner == handle) Destroy(i);
    }
  }

  void Settle() {
    for (std::uintptr_t i = 1; i <= windows.size(); ++i) {
      const Window& window = windows[i - 1];
      if (window.alive && window.closing && window.close_at <= now_ms) Destroy(i);
    }
  }
};

// The stand-in, locked for as long as this lives.
class LockedOs {
 public:
  LockedOs() : lock_(Instance().mutex) {}
  StandInOs* operator->() { return &Instance(); }
  StandInOs& operator*() { return Instance(); }

 private:
  static StandInOs& Instance() {
    static StandInOs os;
    return os;
  }
  std::lock_guard<std::mutex> lock_;
};

// Window titles compare without regard to (ASCII) case, as on Windows.
bool SameTitle(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Status Win32System::OpenKeyToSetValue(RegistryRoot root, const char* sub_key, KeyHandle* key) {
  LockedOs os;
  ++os->opens;
  *key = nullptr;
  const auto found = os->keys.find({static_cast<int>(root), sub_key});
  if (found == os->keys.end()) return 2;  // ERROR_FILE_NOT_FOUND
  if (found->second.open_status != kSuccess) return found->second.open_status;
  ++os->keys_open;
  *key = &found->second;
  return kSuccess;
}

Status Win32System::SetValue(KeyHandle key, const char* value_name, ValueType type,
                             const std::uint8_t* bytes, std::uint32_t size) {
  LockedOs os;
  ++os->writes;
  auto* opened = static_cast<Key*>(key);
  if (opened->write_status != kSuccess) return opened->write_status;
  opened->values[value_name] = {static_cast<std::uint32_t>(type),
                                std::string(reinterpret_cast<const char*>(bytes), size)};
  return kSuccess;
}

void Win32System::CloseKey(KeyHandle /*key*/) {
  LockedOs os;
  --os->keys_open;
}

char* Win32System::DescribeStatus(Status status) {
  if (status >= kFirstUndescribedStatus) return nullptr;
  const std::string text = "Stand-in status " + std::to_string(status) + ".";
  auto* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void Win32System::FreeDescription(char* text) { delete[] text; }

void Win32System::ShowInformation(const char* text, const char* caption) {
  LockedOs os;
  os->boxes.push_back({text, caption});
}

WindowHandle Win32System::FindTopLevelWindow(const char* title, WindowHandle after) {
  LockedOs os;
  os->Settle();
  if (after != nullptr && os->Find(after) == nullptr) return nullptr;  // as for a stale handle
  for (std::uintptr_t i = reinterpret_cast<std::uintptr_t>(after) + 1; i <= os->windows.size();
       ++i) {
    const Window& window = os->windows[i - 1];
    if (window.alive && SameTitle(window.title, title)) return reinterpret_cast<WindowHandle>(i);
  }
  return nullptr;
}

WindowHandle Win32System::OwnerOf(WindowHandle window) {
  LockedOs os;
  const Window* found = os->Find(window);
  return found != nullptr ? reinterpret_cast<WindowHandle>(found->owner) : nullptr;
}

// The stand-in's windows all belong to one process.
std::uint32_t Win32System::ProcessOf(WindowHandle window) {
  LockedOs os;
  return os->Find(window) != nullptr ? 1 : 0;
}

// The stand-in's windows are never disabled.
bool Win32System::IsEnabled(WindowHandle window) {
  LockedOs os;
  return os->Find(window) != nullptr;
}

void Win32System::ForEachTopLevelWindow(WindowVisitor visitor, void* context) {
  std::vector<WindowHandle> snapshot;
  {
    LockedOs os;
    for (std::uintptr_t i = 1; i <= os->windows.size(); ++i) {
      if (os->windows[i - 1].alive) snapshot.push_back(reinterpret_cast<WindowHandle>(i));
    }
  }
  for (WindowHandle handle : snapshot) {  // the visitor calls back in
    if (!visitor(handle, context)) break;
  }
}

// The stand-in's windows handle their requests at once.
bool Win32System::SendClose(WindowHandle window, std::uint32_t /*timeout_ms*/) {
  LockedOs os;
  os->closes.push_back(static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(window)));
  Window* found = os->Find(window);
  if (found == nullptr) return true;
  switch (found->answer) {
    case Answer::kClose:
      os->Destroy(reinterpret_cast<std::uintptr_t>(window));
      break;
    case Answer::kIgnore:
      break;
    case Answer::kCloseLater:
      if (!found->closing) {
        found->closing = true;
        found->close_at = os->now_ms + found->delay_ms;
      }
      break;
  }
  return true;
}

std::uint64_t Win32System::MonotonicMilliseconds() {
  LockedOs os;
  return os->now_ms;
}

void Win32System::SleepMilliseconds(std::uint32_t milliseconds) {
  LockedOs os;
  os->now_ms += milliseconds;
}

}  // namespace sigtest::platform

// ------------------------------------------------------------ test natives
namespace {

using sigtest::platform::LockedOs;
using sigtest::platform::StandInOs;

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

const sigtest::platform::Value* FindValue(StandInOs& os, jint root, const std::string& path,
                                          const std::string& name) {
  const auto key = os.keys.find({root, path});
  if (key == os.keys.end()) return nullptr;
  const auto value = key->second.values.find(name);
  return value != key->second.values.end() ? &value->second : nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_sigtest_jvmtest_StandIn_reset(JNIEnv* /*env*/, jclass /*cls*/) {
  LockedOs os;
  os->Reset();
}

JNIEXPORT void JNICALL Java_sigtest_jvmtest_StandIn_makeKey(JNIEnv* env, jclass /*cls*/, jint root,
                                                            jbyteArray path, jint open_status,
                                                            jint write_status) {
  std::string bytes = Bytes(env, path);
  LockedOs os;
  os->keys[{root, std::move(bytes)}] = {open_status, write_status, {}};
}

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_StandIn_valueType(JNIEnv* env, jclass /*cls*/,
                                                              jint root, jbyteArray path,
                                                              jbyteArray name) {
  const std::string key = Bytes(env, path);
  const std::string value_name = Bytes(env, name);
  LockedOs os;
  const auto* value = FindValue(*os, root, key, value_name);
  return value != nullptr ? static_cast<jint>(value->type) : 0;
}

JNIEXPORT jbyteArray JNICALL Java_sigtest_jvmtest_StandIn_valueData(JNIEnv* env, jclass /*cls*/,
                                                                    jint root, jbyteArray path,
                                                                    jbyteArray name) {
  const std::string key = Bytes(env, path);
  const std::string value_name = Bytes(env, name);
  std::string data;
  {
    LockedOs os;
    const auto* value = FindValue(*os, root, key, value_name);
    if (value == nullptr) return nullptr;
    data = value->bytes;
  }
  return NewBytes(env, data);
}

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_StandIn_valueCount(JNIEnv* /*env*/, jclass /*cls*/) {
  LockedOs os;
  std::size_t count = 0;
  for (const auto& key : os->keys) count += key.second.values.size();
  return static_cast<jint>(count);
}

JNIEXPORT jlong JNICALL Java_sigtest_jvmtest_StandIn_opens(JNIEnv* /*env*/, jclass /*cls*/) {
  LockedOs os;
  return os->opens;
}

JNIEXPORT jlong JNICALL Java_sigtest_jvmtest_StandIn_writes(JNIEnv* /*env*/, jclass /*cls*/) {
  LockedOs os;
  return os->writes;
}

JNIEXPORT jlong JNICALL Java_sigtest_jvmtest_StandIn_keysOpen(JNIEnv* /*env*/, jclass /*cls*/) {
  LockedOs os;
  return os->keys_open;
}

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_StandIn_boxCount(JNIEnv* /*env*/, jclass /*cls*/) {
  LockedOs os;
  return static_cast<jint>(os->boxes.size());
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
  os->windows.push_back({std::move(bytes), static_cast<std::uintptr_t>(owner),
                         static_cast<sigtest::platform::Answer>(answer),
                         static_cast<std::uint64_t>(delay_ms)});
  return static_cast<jint>(os->windows.size());
}

JNIEXPORT jboolean JNICALL Java_sigtest_jvmtest_StandIn_alive(JNIEnv* /*env*/, jclass /*cls*/,
                                                              jint window) {
  LockedOs os;
  os->Settle();
  return os->Find(reinterpret_cast<sigtest::platform::WindowHandle>(
             static_cast<std::uintptr_t>(window))) != nullptr
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jintArray JNICALL Java_sigtest_jvmtest_StandIn_closes(JNIEnv* env, jclass /*cls*/) {
  std::vector<jint> closes;
  {
    LockedOs os;
    closes.assign(os->closes.begin(), os->closes.end());
  }
  const auto length = static_cast<jsize>(closes.size());
  jintArray array = env->NewIntArray(length);
  if (array != nullptr) env->SetIntArrayRegion(array, 0, length, closes.data());
  return array;
}

JNIEXPORT jlong JNICALL Java_sigtest_jvmtest_StandIn_now(JNIEnv* /*env*/, jclass /*cls*/) {
  LockedOs os;
  return static_cast<jlong>(os->now_ms);
}

}  // extern "C"
