// The little of a C and C++ runtime that the ARM64 test programs need, as
// the ARM64 build links none (cmake/arm64-imports.cmake): their start, which
// runs the constructors that lld lists in __CTOR_LIST__ and then main (or
// wmain, for a program that reads its arguments wide) with msvcrt's arguments; the heap, from the
// process heap; the few out-of-line helpers that libstdc++'s headers call, which end the program;
// and the mingw names of C functions that msvcrt exports under others. The C library itself is
// msvcrt.dll's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The program's main or wmain, by its symbol (C++ lets no code call main by
// name): each program defines one of them, and the other stays null.
extern "C" int ProgramMain(int argc, char** argv) __asm__("main") __attribute__((weak));
extern "C" int ProgramWideMain(int argc, wchar_t** argv) __asm__("wmain") __attribute__((weak));

extern "C" {
using Constructor = void (*)();
extern Constructor __CTOR_LIST__[];  // made by lld: -1, the constructors, a null
// msvcrt's own, which mingw declares only for its runtime.
int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expand, int* startup);
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand, int* startup);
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
  int startup = 0;
  int status = 0;
  if (ProgramWideMain != nullptr) {
    wchar_t** argv = nullptr;
    wchar_t** env = nullptr;
    if (__wgetmainargs(&argc, &argv, &env, 0, &startup) < 0) Die("no command line\n");
    std::fflush(nullptr);
    status = ProgramWideMain(argc, argv);
  } else {
    char** argv = nullptr;
    char** env = nullptr;
    if (__getmainargs(&argc, &argv, &env, 0, &startup) < 0) Die("no command line\n");
    std::fflush(nullptr);
    status = ProgramMain(argc, argv);
  }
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
  std::snprintf(text, sizeof text, "%s:%d: %s: assertion %s failed\n", file, line, function,
                condition);
  Die(text);
}
}  // namespace std

// --------------------------------------------------------- C, by mingw's names
// Formatting is done here, not by msvcrt's _vsnprintf: this Wine's msvcrt is
// built for Linux's calling convention, whose va_list is not Windows' (a
// Windows va_list handed to it is read as the wrong thing), while plain
// arguments pass alike. What the programs print: %[0][width][h|l|ll|z]
// d, i, u, x, X, c, s, p and %%.
namespace {

class Output {
 public:
  Output(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
  void Put(char c) {
    if (length_ + 1 < size_) buffer_[length_] = c;
    ++length_;
  }
  void Put(const char* text, std::size_t width, char pad) {
    const std::size_t length = std::strlen(text);
    for (std::size_t i = length; i < width; ++i) Put(pad);
    for (std::size_t i = 0; i < length; ++i) Put(text[i]);
  }
  int End() {
    if (size_ != 0) buffer_[length_ < size_ ? length_ : size_ - 1] = '\0';
    return static_cast<int>(length_);
  }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t length_ = 0;
};

// `value` in `base`, written backwards from `end`; returns its start.
char* Digits(unsigned long long value, unsigned base, bool upper, char* end) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  *--end = '\0';
  do {
    *--end = digits[value % base];
    value /= base;
  } while (value != 0);
  return end;
}

}  // namespace

extern "C" {
int __mingw_vsnprintf(char* buffer, std::size_t size, const char* format, va_list arguments) {
  Output out(buffer, size);
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      out.Put(*f);
      continue;
    }
    ++f;
    const char pad = *f == '0' ? '0' : ' ';
    std::size_t width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + static_cast<std::size_t>(*f++ - '0');
    int longs = 0;
    while (*f == 'l' || *f == 'z' || *f == 'h') longs += *f++ == 'h' ? 0 : (f[-1] == 'z' ? 2 : 1);
    char number[32];
    switch (*f) {
      case 'd':
      case 'i': {
        const long long value =
            longs >= 2 ? va_arg(arguments, long long)
                       : (longs == 1 ? va_arg(arguments, long) : va_arg(arguments, int));
        char* text = Digits(value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                      : static_cast<unsigned long long>(value),
                            10, false, number + sizeof number);
        if (value < 0) *--text = '-';
        out.Put(text, width, pad);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const unsigned long long value = longs >= 2 ? va_arg(arguments, unsigned long long)
                                                    : (longs == 1 ? va_arg(arguments, unsigned long)
                                                                  : va_arg(arguments, unsigned));
        out.Put(Digits(value, *f == 'u' ? 10 : 16, *f == 'X', number + sizeof number), width, pad);
        break;
      }
      case 'p':
        out.Put(Digits(reinterpret_cast<std::uintptr_t>(va_arg(arguments, void*)), 16, true,
                       number + sizeof number),
                16, '0');
        break;
      case 'c':
        out.Put(static_cast<char>(va_arg(arguments, int)));
        break;
      case 's': {
        const char* text = va_arg(arguments, const char*);
        out.Put(text == nullptr ? "(null)" : text, width, ' ');
        break;
      }
      case '%':
        out.Put('%');
        break;
      default:
        return -1;
    }
  }
  return out.End();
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
