// The little of a C and C++ runtime that the ARM64 test programs need, as
// the ARM64 build links none (cmake/arm64-imports.cmake): their start, which
// runs the constructors that lld lists in __CTOR_LIST__ and then main with
// msvcrt's arguments; the heap, from the process heap; the few out-of-line
// helpers that libstdc++'s headers call, which end the program; and the
// mingw names of C functions that msvcrt exports under others. The C library
// itself is msvcrt.dll's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

// The program's main, by its symbol (C++ lets no code call main by name).
extern "C" int ProgramMain(int argc, char** argv) __asm__("main");

extern "C" {
using Constructor = void (*)();
extern Constructor __CTOR_LIST__[];  // made by lld: -1, the constructors, a null
// msvcrt's own, which mingw declares only for its runtime.
int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expand, int* startup);
}

namespace {

[[noreturn]] void Die(const char* what) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), what, static_cast<DWORD>(lstrlenA(what)), &written,
            nullptr);
  ExitProcess(3);
}

int Start() {
  std::size_t count = 0;
  while (__CTOR_LIST__[count + 1] != nullptr) ++count;
  for (; count > 0; --count) __CTOR_LIST__[count]();  // last first, as mingw's runtime does
  int argc = 0;
  char** argv = nullptr;
  char** env = nullptr;
  int startup = 0;
  if (__getmainargs(&argc, &argv, &env, 0, &startup) < 0) Die("no command line\n");
  std::fflush(nullptr);
  const int status = ProgramMain(argc, argv);
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace

// The entry points of console and GUI programs.
extern "C" int mainCRTStartup() { return Start(); }
extern "C" int WinMainCRTStartup() { return Start(); }

// ---------------------------------------------------------------- the heap
void* operator new(std::size_t size) {
  void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
  if (block == nullptr) Die("out of memory\n");
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { operator delete(block); }

// ------------------------------------------------- libstdc++'s out-of-line helpers
// With exceptions off, a failure that would throw ends the program.
namespace std {
void __throw_bad_alloc() { Die("std::bad_alloc\n"); }
void __throw_bad_array_new_length() { Die("std::bad_array_new_length\n"); }
void __throw_length_error(const char* what) { Die(what); }
void __throw_logic_error(const char* what) { Die(what); }
void __throw_out_of_range(const char* what) { Die(what); }
void __throw_out_of_range_fmt(const char* what, ...) { Die(what); }
void __throw_invalid_argument(const char* what) { Die(what); }
void __glibcxx_assert_fail(const char* file, int line, const char* function,
                           const char* condition) noexcept {
  char text[512];
  _snprintf(text, sizeof text - 1, "%s:%d: %s: assertion %s failed\n", file, line, function,
            condition);
  text[sizeof text - 1] = '\0';
  Die(text);
}
}  // namespace std

// --------------------------------------------------------- C, by mingw's names
extern "C" {
int __mingw_vsnprintf(char* buffer, std::size_t size, const char* format, va_list arguments) {
  if (size == 0) return _vsnprintf(nullptr, 0, format, arguments);
  const int length = _vsnprintf(buffer, size - 1, format, arguments);
  buffer[length < 0 ? size - 1 : static_cast<std::size_t>(length)] = '\0';
  return length;
}
int __mingw_vfprintf(FILE* stream, const char* format, va_list arguments) {
  char text[4096];
  const int length = __mingw_vsnprintf(text, sizeof text, format, arguments);
  return std::fputs(text, stream) < 0 ? -1 : length;
}
// mingw's stdin, stdout and stderr, from msvcrt's table of its streams
// (__iob_func, which mingw's stdio.h declares).
static FILE* StandardStream(unsigned index) { return &__iob_func()[index]; }
FILE* (*__imp___acrt_iob_func)(unsigned) = StandardStream;
unsigned long long strtoull(const char* text, char** end, int base) {
  return _strtoui64(text, end, base);
}
// Nothing runs at the end: ExitProcess ends the program.
int atexit(void (* /*function*/)()) { return 0; }
}
