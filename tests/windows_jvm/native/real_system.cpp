// The natives of sigtest.jvmtest.RealSystem: what a test in a Windows JVM
// needs of the real system that the DLL under test works on, and that Java
// cannot reach itself. Keys made in the registry view the DLL writes and
// deleted afterwards, values read back as bytes, "Error" boxes found, read
// and dismissed, and the stand-in tool, started and its log read; and, for
// the benchmark, the DLL's exports called directly from C with the JVM's own
// JNIEnv, beside the same calls made from Java. Built as
// its own DLL, loaded beside SigTestIntegrator.dll; every call checks for a
// pending exception where -Xcheck:jni wants it checked.
#include <memory>
#include <string>
#include <vector>

#include "platform/predefined_key.h"
#include "registry/roots.h"
#include "tests/support/wine_test_support.h"

namespace {

using sigtest::testing::ErrorBoxWatcher;
using sigtest::testing::IsMessageBox;
using sigtest::testing::ReadValue;
using sigtest::testing::StandInTool;
using sigtest::testing::TestKey;

// The root of Roots.java's code for it (its place in registry/roots.h's
// table); for any other code, nullptr, with an IllegalArgumentException
// pending.
HKEY Root(JNIEnv* env, jint code) {
  const auto& roots = sigtest::registry::kRootNames;
  if (code >= 0 && static_cast<std::size_t>(code) < roots.size()) {
    return sigtest::platform::PredefinedKey(roots[static_cast<std::size_t>(code)].root);
  }
  const std::string why = "no root has the code " + std::to_string(code);
  jclass illegal = env->FindClass("java/lang/IllegalArgumentException");
  if (illegal != nullptr) env->ThrowNew(illegal, why.c_str());
  return nullptr;
}

// RealSystem's view codes: 32 and 64.
REGSAM View(jint view) { return view == 64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

std::string Text(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr || env->ExceptionCheck()) return {};
  std::string copy(chars);
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

jobjectArray Texts(JNIEnv* env, const std::vector<std::string>& lines) {
  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr || env->ExceptionCheck()) return nullptr;
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(lines.size()), string_class, nullptr);
  if (array == nullptr || env->ExceptionCheck()) return nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    jstring line = env->NewStringUTF(lines[i].c_str());
    if (line == nullptr || env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), line);
    if (env->ExceptionCheck()) return nullptr;
    env->DeleteLocalRef(line);
  }
  return array;
}

// What the tests hold between calls; the tests make these calls from one
// thread, except the value reads, which touch none of it.
std::vector<std::unique_ptr<TestKey>> g_keys;
std::unique_ptr<ErrorBoxWatcher> g_watcher;
std::unique_ptr<StandInTool> g_tool;

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_sigtest_jvmtest_RealSystem_useTool(JNIEnv* env, jclass, jstring path) {
  std::string tool = Text(env, path);
  std::string program = "java";
  std::string flag = "--tool";
  char* argv[] = {program.data(), flag.data(), tool.data(), nullptr};
  int argc = 3;
  sigtest::testing::TakeTestFiles(&argc, argv);
}

JNIEXPORT jboolean JNICALL Java_sigtest_jvmtest_RealSystem_makeKey(JNIEnv* env, jclass, jint root,
                                                                   jstring path) {
  const HKEY in = Root(env, root);
  if (in == nullptr) return JNI_FALSE;
  g_keys.push_back(std::make_unique<TestKey>(in, Text(env, path), KEY_WOW64_32KEY));
  return g_keys.back()->made() ? JNI_TRUE : JNI_FALSE;
}

// Deletes the key, with all below it, in both views, whoever left it there.
JNIEXPORT void JNICALL Java_sigtest_jvmtest_RealSystem_removeKey(JNIEnv* env, jclass, jint root,
                                                                 jstring path) {
  const HKEY in = Root(env, root);
  if (in == nullptr) return;
  const std::string sub_key = Text(env, path);
  for (const REGSAM view : {REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(in, sub_key.c_str(), 0, KEY_ALL_ACCESS | view, &key) != 0) continue;
    RegDeleteTreeA(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExA(in, sub_key.c_str(), view, 0);
  }
}

JNIEXPORT void JNICALL Java_sigtest_jvmtest_RealSystem_deleteKeys(JNIEnv*, jclass) {
  while (!g_keys.empty()) g_keys.pop_back();  // the last made, the first deleted
}

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_RealSystem_valueType(JNIEnv* env, jclass, jint root,
                                                                 jstring path, jstring name,
                                                                 jint view) {
  const HKEY in = Root(env, root);
  if (in == nullptr) return 0;
  const auto value = ReadValue(in, Text(env, path), Text(env, name), View(view));
  return value.status == ERROR_SUCCESS ? static_cast<jint>(value.type) : 0;
}

JNIEXPORT jbyteArray JNICALL Java_sigtest_jvmtest_RealSystem_valueData(JNIEnv* env, jclass,
                                                                       jint root, jstring path,
                                                                       jstring name, jint view) {
  const HKEY in = Root(env, root);
  if (in == nullptr) return nullptr;
  const auto value = ReadValue(in, Text(env, path), Text(env, name), View(view));
  if (value.status != ERROR_SUCCESS) return nullptr;
  const auto size = static_cast<jsize>(value.bytes.size());
  jbyteArray bytes = env->NewByteArray(size);
  if (bytes == nullptr || env->ExceptionCheck()) return nullptr;
  env->SetByteArrayRegion(bytes, 0, size, reinterpret_cast<const jbyte*>(value.bytes.data()));
  if (env->ExceptionCheck()) return nullptr;
  return bytes;
}

JNIEXPORT jint JNICALL Java_sigtest_jvmtest_RealSystem_refusingStatus(JNIEnv* env, jclass,
                                                                      jint root, jstring path,
                                                                      jstring name) {
  const HKEY in = Root(env, root);
  if (in == nullptr) return 0;
  HKEY key = nullptr;
  LONG status =
      RegOpenKeyExA(in, Text(env, path).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key);
  if (status != ERROR_SUCCESS) return static_cast<jint>(status);
  const BYTE one[4] = {1, 0, 0, 0};
  status = RegSetValueExA(key, Text(env, name).c_str(), 0, REG_DWORD, one, sizeof one);
  RegCloseKey(key);
  return static_cast<jint>(status);
}

JNIEXPORT jstring JNICALL Java_sigtest_jvmtest_RealSystem_systemText(JNIEnv* env, jclass,
                                                                     jint status) {
  return env->NewStringUTF(sigtest::testing::SystemText(static_cast<DWORD>(status)).c_str());
}

JNIEXPORT void JNICALL Java_sigtest_jvmtest_RealSystem_watchBoxes(JNIEnv*, jclass) {
  g_watcher = std::make_unique<ErrorBoxWatcher>();
}

JNIEXPORT jobjectArray JNICALL Java_sigtest_jvmtest_RealSystem_stopWatching(JNIEnv* env, jclass) {
  std::vector<std::string> texts;
  if (g_watcher) texts = g_watcher->texts();
  g_watcher.reset();
  return Texts(env, texts);
}

JNIEXPORT jstring JNICALL Java_sigtest_jvmtest_RealSystem_startTool(JNIEnv* env, jclass,
                                                                    jstring options) {
  g_tool.reset();
  g_tool = std::make_unique<StandInTool>(sigtest::testing::Files().tool, Text(env, options));
  return g_tool->started() ? nullptr : env->NewStringUTF(g_tool->failure().c_str());
}

JNIEXPORT jobjectArray JNICALL Java_sigtest_jvmtest_RealSystem_toolCloses(JNIEnv* env, jclass) {
  return Texts(env, g_tool ? g_tool->closes() : std::vector<std::string>{});
}

JNIEXPORT jobjectArray JNICALL Java_sigtest_jvmtest_RealSystem_toolLog(JNIEnv* env, jclass) {
  return Texts(env, g_tool ? g_tool->log() : std::vector<std::string>{});
}

JNIEXPORT jboolean JNICALL Java_sigtest_jvmtest_RealSystem_toolExits(JNIEnv*, jclass,
                                                                     jint milliseconds) {
  return g_tool && g_tool->WaitForExit(static_cast<DWORD>(milliseconds)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_sigtest_jvmtest_RealSystem_stopTool(JNIEnv*, jclass) { g_tool.reset(); }

// Waits up to `milliseconds` for the tool's "Save changes?" box, and answers
// it OK or Cancel as its user would. False when none came up.
JNIEXPORT jboolean JNICALL Java_sigtest_jvmtest_RealSystem_answerQuestion(JNIEnv*, jclass,
                                                                          jboolean ok,
                                                                          jint milliseconds) {
  if (!g_tool) return JNI_FALSE;
  const HWND question =
      sigtest::testing::WaitForQuestion(*g_tool, static_cast<DWORD>(milliseconds));
  if (question == nullptr) return JNI_FALSE;
  PostMessageA(question, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
  return JNI_TRUE;
}

// Calls one of the DLL's exports `times` times from C, with this thread's
// JNIEnv and the strings given, as the JVM's native wrapper would, and
// returns the nanoseconds they took, or -1 when a result was not `expected`;
// the DLL is the one the JVM loaded. `method` is 0 for writeRegistry, 1 for
// IsRunning, 2 for ExitSigtest.
JNIEXPORT jlong JNICALL Java_sigtest_jvmtest_RealSystem_directCalls(JNIEnv* env, jclass host,
                                                                    jint method, jint times,
                                                                    jint expected, jstring root,
                                                                    jstring key, jstring name,
                                                                    jint kind, jstring data) {
  static const sigtest::testing::LoadedLibrary* const dll = [] {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(GetModuleHandleA("SigTestIntegrator.dll"), path, sizeof path);
    return new sigtest::testing::LoadedLibrary(path);  // held for the process's life
  }();
  if (!dll->ok()) return -1;
  LARGE_INTEGER frequency{}, start{}, end{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  jint failed = 0;
  for (jint i = 0; i < times; ++i) {
    if (method == 0) {
      failed |= dll->write_registry(env, host, root, key, name, kind, data) != expected;
    } else if (method == 1) {
      failed |= dll->is_running(env, host) != expected;
    } else {
      failed |= dll->exit_sigtest(env, host) != expected;
    }
  }
  QueryPerformanceCounter(&end);
  if (failed != 0) return -1;
  return static_cast<jlong>(static_cast<double>(end.QuadPart - start.QuadPart) * 1e9 /
                            static_cast<double>(frequency.QuadPart));
}

}  // extern "C"
