#include "tests/support/import_recorder.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace sigtest::testing {
namespace {

// The functions recorded, once each: the DLL that exports it, its name in
// C++ (the recorder is Record<name>), and its name in an import table.
// GetWindowLongPtrA is a macro for GetWindowLongA on 32-bit Windows, which
// has no function of that name.
#ifdef _WIN64
#define SIGTEST_WINDOW_LONG_IMPORT "GetWindowLongPtrA"
#else
#define SIGTEST_WINDOW_LONG_IMPORT "GetWindowLongA"
#endif
#define SIGTEST_RECORDED_FUNCTIONS(X)                                 \
  X(ADVAPI32, RegOpenKeyExA, "RegOpenKeyExA")                         \
  X(ADVAPI32, RegSetValueExA, "RegSetValueExA")                       \
  X(ADVAPI32, RegCloseKey, "RegCloseKey")                             \
  X(KERNEL32, FormatMessageA, "FormatMessageA")                       \
  X(KERNEL32, LocalFree, "LocalFree")                                 \
  X(KERNEL32, GetTickCount64, "GetTickCount64")                       \
  X(KERNEL32, Sleep, "Sleep")                                         \
  X(KERNEL32, GetProcessHeap, "GetProcessHeap")                       \
  X(KERNEL32, HeapAlloc, "HeapAlloc")                                 \
  X(KERNEL32, HeapFree, "HeapFree")                                   \
  X(KERNEL32, GetCurrentThreadId, "GetCurrentThreadId")               \
  X(USER32, MessageBoxA, "MessageBoxA")                               \
  X(USER32, FindWindowExA, "FindWindowExA")                           \
  X(USER32, GetWindow, "GetWindow")                                   \
  X(USER32, GetWindowThreadProcessId, "GetWindowThreadProcessId")     \
  X(USER32, GetWindowLongPtrA, SIGTEST_WINDOW_LONG_IMPORT)            \
  X(USER32, GetLayeredWindowAttributes, "GetLayeredWindowAttributes") \
  X(USER32, GetWindowRect, "GetWindowRect")                           \
  X(USER32, EnumWindows, "EnumWindows")                               \
  X(USER32, PostMessageA, "PostMessageA")                             \
  X(USER32, SendMessageA, "SendMessageA")

// Indexes both Recording::real and kHooks; kFunctions comes last and so equals the number of
// entries.
enum Function : std::size_t {
#define SIGTEST_FUNCTION(dll, function, import) k##function,
  SIGTEST_RECORDED_FUNCTIONS(SIGTEST_FUNCTION)
#undef SIGTEST_FUNCTION
      kFunctions
};

// What the recorders share: they are called by the DLL with no context.
struct Recording {
  // Guards `calls`, `refuse_set_value` and `active`. The recorders read `real` without it, which
  // works because each slot is filled before its import entry is redirected.
  std::mutex mutex;
  SystemCalls calls;
  std::array<void*, kFunctions> real{};  // as the import table held them
  std::optional<LSTATUS> refuse_set_value;
  bool active = false;
};

Recording& TheRecording() {
  static Recording recording;
  return recording;
}

// Runs `note` on the calls under the lock, after adding `function` to the order.
template <typename Note>
void Record(const char* function, Note note) {
  // The mutex is not recursive, so `note` must not call Record, and a recorder must not hold the
  // lock while it runs the real function: EnumWindows, for one, calls back into code that may make
  // recorded calls.
  Recording& recording = TheRecording();
  const std::lock_guard lock(recording.mutex);
  recording.calls.order.emplace_back(function);
  note(recording.calls);
}

// The real function behind `function`, as its own type Fn.
template <typename Fn>
Fn Real(Function function) {
  return reinterpret_cast<Fn>(TheRecording().real[function]);
}
// SIGTEST_REAL(RegCloseKey) is the real RegCloseKey.
#define SIGTEST_REAL(function) Real<decltype(&::function)>(k##function)

// A std::string cannot be built from a null pointer, so null becomes the text "(null)"; a caller
// passing that very text looks the same.
std::string TextOf(const char* text) { return text != nullptr ? text : "(null)"; }

LSTATUS WINAPI RecordRegOpenKeyExA(HKEY root, LPCSTR sub_key, DWORD options, REGSAM access,
                                   PHKEY result) {
  const LSTATUS status = SIGTEST_REAL(RegOpenKeyExA)(root, sub_key, options, access, result);
  Record("RegOpenKeyExA", [&](SystemCalls& calls) {
    // The handle is read only after a success, when RegOpenKeyExA has filled it in.
    const HKEY key = status == ERROR_SUCCESS && result != nullptr ? *result : nullptr;
    calls.opens.push_back({root, TextOf(sub_key), options, access, status, key});
  });
  return status;
}

// A refused call never reaches the registry but is still recorded, with the refusal as its status.
LSTATUS WINAPI RecordRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                    const BYTE* data, DWORD size) {
  std::optional<LSTATUS> refusal;
  {
    // The setting is copied out in a scope of its own, because Record below takes the same mutex.
    const std::lock_guard lock(TheRecording().mutex);
    refusal = TheRecording().refuse_set_value;
  }
  const LSTATUS status =
      refusal ? *refusal : SIGTEST_REAL(RegSetValueExA)(key, name, reserved, type, data, size);
  Record("RegSetValueExA", [&](SystemCalls& calls) {
    std::vector<BYTE> bytes;
    if (data != nullptr) bytes.assign(data, data + size);
    calls.sets.push_back({key, TextOf(name), reserved, type, std::move(bytes), status});
  });
  return status;
}

LSTATUS WINAPI RecordRegCloseKey(HKEY key) {
  Record("RegCloseKey", [&](SystemCalls& calls) { calls.closes.push_back(key); });
  return SIGTEST_REAL(RegCloseKey)(key);
}

// Recorded after the real call, since the length and any allocated buffer are known only then.
DWORD WINAPI RecordFormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language,
                                  LPSTR buffer, DWORD size, va_list* arguments) {
  const DWORD length =
      SIGTEST_REAL(FormatMessageA)(flags, source, message_id, language, buffer, size, arguments);
  Record("FormatMessageA", [&](SystemCalls& calls) {
    HLOCAL allocated = nullptr;
    // With this flag, `buffer` is really the address of a pointer that receives the allocation, so
    // it is read as an HLOCAL. That value can be matched against `frees`.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0 && buffer != nullptr) {
      allocated = *reinterpret_cast<HLOCAL*>(buffer);
    }
    calls.lookups.push_back(
        {flags, source, message_id, language, size, arguments, length, allocated});
  });
  return length;
}

HLOCAL WINAPI RecordLocalFree(HLOCAL memory) {
  Record("LocalFree", [&](SystemCalls& calls) { calls.frees.push_back(memory); });
  return SIGTEST_REAL(LocalFree)(memory);
}

int WINAPI RecordMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // Noted before the real call, which blocks until the box is dismissed, so another thread can see
  // the box in calls() while it is open.
  Record("MessageBoxA", [&](SystemCalls& calls) {
    calls.boxes.push_back({owner, TextOf(text), TextOf(caption), type});
  });
  return SIGTEST_REAL(MessageBoxA)(owner, text, caption, type);
}

// The class is noted only as given or not: it may be an atom rather than a string, and reading an
// atom as text would follow an invalid pointer.
HWND WINAPI RecordFindWindowExA(HWND parent, HWND after, LPCSTR window_class, LPCSTR title) {
  const HWND found = SIGTEST_REAL(FindWindowExA)(parent, after, window_class, title);
  Record("FindWindowExA", [&](SystemCalls& calls) {
    calls.searches.push_back({parent, after, window_class != nullptr, TextOf(title), found});
  });
  return found;
}

HWND WINAPI RecordGetWindow(HWND window, UINT command) {
  Record("GetWindow", [&](SystemCalls& calls) {
    calls.owner_lookups.push_back({window, command});
  });
  return SIGTEST_REAL(GetWindow)(window, command);
}

DWORD WINAPI RecordGetWindowThreadProcessId(HWND window, DWORD* process) {
  Record("GetWindowThreadProcessId",
         [&](SystemCalls& calls) { calls.process_lookups.push_back(window); });
  return SIGTEST_REAL(GetWindowThreadProcessId)(window, process);
}

// The order shows "GetWindowLongPtrA" on 32-bit builds too, although the import entry there is
// GetWindowLongA.
LONG_PTR WINAPI RecordGetWindowLongPtrA(HWND window, int index) {
  Record("GetWindowLongPtrA", [&](SystemCalls& calls) {
    calls.style_reads.push_back({window, index});
  });
  return SIGTEST_REAL(GetWindowLongPtrA)(window, index);
}

BOOL WINAPI RecordEnumWindows(WNDENUMPROC visit, LPARAM context) {
  // Counted before the real call, so in the order EnumWindows precedes whatever recorded calls its
  // callback makes.
  Record("EnumWindows", [](SystemCalls& calls) { ++calls.enumerations; });
  return SIGTEST_REAL(EnumWindows)(visit, context);
}

BOOL WINAPI RecordGetLayeredWindowAttributes(HWND window, COLORREF* key, BYTE* alpha,
                                             DWORD* flags) {
  Record("GetLayeredWindowAttributes",
         [&](SystemCalls& calls) { calls.layer_reads.push_back(window); });
  return SIGTEST_REAL(GetLayeredWindowAttributes)(window, key, alpha, flags);
}

BOOL WINAPI RecordGetWindowRect(HWND window, RECT* rect) {
  Record("GetWindowRect", [&](SystemCalls& calls) { calls.rect_reads.push_back(window); });
  return SIGTEST_REAL(GetWindowRect)(window, rect);
}

BOOL WINAPI RecordPostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Record("PostMessageA", [&](SystemCalls& calls) {
    calls.posts.push_back({window, message, wparam, lparam});
  });
  return SIGTEST_REAL(PostMessageA)(window, message, wparam, lparam);
}

LRESULT WINAPI RecordSendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Record("SendMessageA", [&](SystemCalls& calls) {
    calls.sends.push_back({window, message, wparam, lparam});
  });
  return SIGTEST_REAL(SendMessageA)(window, message, wparam, lparam);
}

DWORD WINAPI RecordGetCurrentThreadId() {
  Record("GetCurrentThreadId", [](SystemCalls&) {});
  return SIGTEST_REAL(GetCurrentThreadId)();
}

HANDLE WINAPI RecordGetProcessHeap() {
  const HANDLE heap = SIGTEST_REAL(GetProcessHeap)();
  Record("GetProcessHeap", [&](SystemCalls& calls) { calls.heaps_given.push_back(heap); });
  return heap;
}

LPVOID WINAPI RecordHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  void* const memory = SIGTEST_REAL(HeapAlloc)(heap, flags, bytes);
  Record("HeapAlloc", [&](SystemCalls& calls) {
    calls.allocations.push_back({heap, flags, bytes, memory});
  });
  return memory;
}

BOOL WINAPI RecordHeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  // Noted before the block is given back, so that no other allocation can
  // take its address first.
  Record("HeapFree", [&](SystemCalls& calls) {
    calls.heap_frees.push_back({heap, flags, 0, memory});
  });
  return SIGTEST_REAL(HeapFree)(heap, flags, memory);
}

ULONGLONG WINAPI RecordGetTickCount64() {
  Record("GetTickCount64", [](SystemCalls& calls) { ++calls.clock_reads; });
  return SIGTEST_REAL(GetTickCount64)();
}

// The real Sleep still runs, so a recorded wait takes its full time.
void WINAPI RecordSleep(DWORD milliseconds) {
  Record("Sleep", [&](SystemCalls& calls) { calls.sleeps.push_back(milliseconds); });
  SIGTEST_REAL(Sleep)(milliseconds);
}

template <typename Fn>
void* Untyped(Fn function) {
  return reinterpret_cast<void*>(function);
}

// Stringizing and joining give names such as "ADVAPI32.DLL", in upper case to match what
// ForEachImport passes.
const Hook kHooks[kFunctions] = {
#define SIGTEST_HOOK(dll, function, import) {#dll ".DLL", import, Untyped(&Record##function)},
    SIGTEST_RECORDED_FUNCTIONS(SIGTEST_HOOK)
#undef SIGTEST_HOOK
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Calls `visit(dll, function, entry)` for each import by name of `module`,
// `dll` in upper case, until it returns false.
template <typename Visit>
void ForEachImport(HMODULE module, Visit visit) {
  // A module handle is the address where the image is mapped, and the offsets in its headers count
  // from there.
  auto* const base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& table =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (table.Size == 0) return;
  // The descriptors have no stored count; one with a zero Name ends the array.
  for (const auto* dll =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + table.VirtualAddress);
       dll->Name != 0; ++dll) {
    const std::string dll_name = Upper(reinterpret_cast<const char*>(base + dll->Name));
    // The loader overwrites the FirstThunk array with function addresses, so names are read from
    // OriginalFirstThunk where there is one.
    const DWORD names_at = dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk : dll->FirstThunk;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names_at);
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    // The two arrays run in parallel: the name at position 3 belongs to the address at position 3,
    // so both pointers must advance together, also past skipped entries.
    for (; names->u1.AddressOfData != 0; ++names, ++entries) {
      // An import by ordinal has no name to compare or report.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (!visit(dll_name, reinterpret_cast<const char*>(by_name->Name),
                 reinterpret_cast<void**>(&entries->u1.Function))) {
        return;
      }
    }
  }
}

// Makes the entry writable for the one store, then restores the page's earlier protection. On
// false the entry is unchanged.
bool Rewrite(void** entry, void* value) {
  DWORD protection = 0;
  if (VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &protection) == FALSE) return false;
  *entry = value;
  // VirtualProtect fails without somewhere to put the old protection, so the variable is reused
  // for it.
  VirtualProtect(entry, sizeof *entry, protection, &protection);
  return true;
}

}  // namespace

std::vector<std::string> RecordedImports() {
  std::vector<std::string> names;
  for (const Hook& hook : kHooks) names.push_back(std::string(hook.dll) + "!" + hook.function);
  return names;
}

// The visitor returns true each time, so the walk covers the whole table; imports by ordinal do
// not appear.
std::vector<std::string> ImportsOf(HMODULE module) {
  std::vector<std::string> imports;
  ForEachImport(module, [&](const std::string& dll, const char* function, void**) {
    imports.push_back(dll + "!" + function);
    return true;
  });
  return imports;
}

ImportRecorder::ImportRecorder(HMODULE module) {
  Recording& recording = TheRecording();
  {
    const std::lock_guard lock(recording.mutex);
    // A constructor that stops here has no patches and does not own the recording, so its
    // destructor leaves the active recorder alone.
    if (recording.active || module == nullptr) {
      failure_ = module == nullptr ? "no DLL to record" : "another recorder is recording";
      return;
    }
    recording.active = true;
    owns_recording_ = true;
    recording.calls = {};
    recording.refuse_set_value.reset();
  }
  // Goes on after a miss so that failure() names every function, joined by "; ". Entries already
  // redirected stay so until the destructor runs.
  for (std::size_t i = 0; i < kFunctions; ++i) {
    const std::string missed = Point(module, kHooks[i], &recording.real[i]);
    if (!missed.empty()) failure_ += (failure_.empty() ? "" : "; ") + missed;
  }
}

ImportRecorder::~ImportRecorder() {
  // Must come before `active` is cleared: a new recorder starting in between would save a
  // recorder's address as the real function, and that recorder would then call itself without end.
  for (const Patch& patch : patches_) Rewrite(patch.entry, patch.original);
  if (owns_recording_) {
    const std::lock_guard lock(TheRecording().mutex);
    TheRecording().active = false;
  }
}

std::string ImportRecorder::Point(HMODULE module, const Hook& hook, void** original) {
  const std::string name = std::string(hook.dll) + "!" + hook.function;
  void** entry = nullptr;
  ForEachImport(module, [&](const std::string& imported_from, const char* function, void** at) {
    // DLL names compare in upper case, function names exactly as written.
    if (imported_from != hook.dll || std::strcmp(function, hook.function) != 0) return true;
    entry = at;
    return false;
  });
  if (entry == nullptr) return "the DLL no longer imports " + name + ", which is recorded";
  *original = *entry;
  // `*original` is the slot in Recording::real, filled before this rewrite because the DLL may
  // call the recorder as soon as the entry changes.
  if (!Rewrite(entry, hook.recorder)) return "the import table entry of " + name + " is read-only";
  // Listed only once rewritten, so the destructor restores just the entries that were changed.
  patches_.push_back({entry, *original});
  return {};
}

// Returns a copy made under the lock, which later calls by the DLL do not alter.
SystemCalls ImportRecorder::calls() const {
  const std::lock_guard lock(TheRecording().mutex);
  return TheRecording().calls;
}

// Empties the record only; the redirected entries and any refusal set by RefuseSetValueWith stay
// in force.
void ImportRecorder::Clear() {
  const std::lock_guard lock(TheRecording().mutex);
  TheRecording().calls = {};
}

void ImportRecorder::RefuseSetValueWith(std::optional<LSTATUS> status) {
  const std::lock_guard lock(TheRecording().mutex);
  TheRecording().refuse_set_value = status;
}

}  // namespace sigtest::testing
