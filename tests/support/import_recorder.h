// The Windows calls that a loaded DLL makes, as Windows sees them.
//
// An ImportRecorder points the DLL's import table entries for the system
// functions that the library calls at recorders of its own: each notes its
// arguments (and what the call gave back), then calls the real function, so
// the DLL behaves exactly as it would unrecorded. Nothing in the DLL changes;
// the entries are put back when the recorder goes. One recorder at a time,
// and only on the thread of the test; the DLL must stay loaded while it lives.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sigtest::testing {

struct KeyOpen {
  HKEY root;
  std::string sub_key;
  DWORD options;
  REGSAM access;
  LSTATUS status;
  HKEY key;  // as opened, or nullptr
};

struct ValueSet {
  HKEY key;
  std::string name;
  DWORD reserved;
  DWORD type;
  std::vector<BYTE> data;  // the `size` bytes passed
  LSTATUS status;
};

struct MessageLookup {
  DWORD flags;
  const void* source;
  DWORD message_id;
  DWORD language;
  DWORD size;
  const void* arguments;
  DWORD length;   // what it returned
  HLOCAL buffer;  // the buffer it allocated, or nullptr
};

struct Box {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};

struct WindowSearch {
  HWND parent;
  HWND after;
  bool by_class;  // a class name or atom was given
  std::string title;
  HWND found;
};

struct OwnerLookup {
  HWND window;
  UINT command;
};

struct StyleRead {
  HWND window;
  int index;
};

struct MessagePosted {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// A block of memory taken with HeapAlloc, or given back with HeapFree.
struct HeapUse {
  HANDLE heap;
  DWORD flags;
  SIZE_T bytes;  // asked for; 0 for a HeapFree
  void* memory;  // what HeapAlloc gave, or what HeapFree was given
};

// Every call recorded, by kind, and the order of all of them by function name.
struct SystemCalls {
  std::vector<KeyOpen> opens;
  std::vector<ValueSet> sets;
  std::vector<HKEY> closes;
  std::vector<MessageLookup> lookups;
  std::vector<HLOCAL> frees;
  std::vector<Box> boxes;
  std::vector<WindowSearch> searches;
  std::vector<OwnerLookup> owner_lookups;
  std::vector<HWND> process_lookups;
  std::vector<StyleRead> style_reads;
  std::vector<HWND> layer_reads;  // GetLayeredWindowAttributes
  std::vector<HWND> rect_reads;   // GetWindowRect
  int enumerations = 0;
  std::vector<MessagePosted> posts;
  // Requests handed at once to a window of the calling thread.
  std::vector<MessagePosted> sends;
  std::vector<HANDLE> heaps_given;  // what each GetProcessHeap answered
  std::vector<HeapUse> allocations;
  std::vector<HeapUse> heap_frees;
  int clock_reads = 0;
  std::vector<DWORD> sleeps;
  std::vector<std::string> order;
};

// The functions recorded, as "DLL!function".
std::vector<std::string> RecordedImports();

// The functions that `module` imports, as "DLL!function" (the DLL's name in
// upper case), in the order of its import table.
std::vector<std::string> ImportsOf(HMODULE module);

// A function recorded: the DLL that exports it, its name there, its recorder.
struct Hook {
  const char* dll;
  const char* function;
  void* recorder;
};

class ImportRecorder {
 public:
  // Starts recording the calls that `module` makes; ok() is false when one of
  // its import entries could not be found or rewritten.
  explicit ImportRecorder(HMODULE module);
  ImportRecorder(const ImportRecorder&) = delete;
  ImportRecorder& operator=(const ImportRecorder&) = delete;
  ~ImportRecorder();

  [[nodiscard]] bool ok() const { return failure_.empty(); }
  // What kept it from recording, naming each function.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  // The calls since the start, or since the last Clear().
  [[nodiscard]] SystemCalls calls() const;
  void Clear();
  // RegSetValueExA answers `status` without writing, as a refusing registry
  // would, until cleared with std::nullopt.
  void RefuseSetValueWith(std::optional<LSTATUS> status);

 private:
  struct Patch {
    void** entry;
    void* original;
  };
  // "" once the DLL's entry for `hook` calls its recorder; else why not.
  std::string Point(HMODULE module, const Hook& hook, void** original);

  std::vector<Patch> patches_;
  std::string failure_;
  bool owns_recording_ = false;
};

}  // namespace sigtest::testing
