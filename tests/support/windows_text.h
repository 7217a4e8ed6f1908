// Texts and paths for the Windows test programs. Inside them every text is
// UTF-8; it meets Windows only through the wide ("W") functions, so that any
// path Windows allows works: characters outside the ANSI code page, `!`,
// `..\`, a trailing backslash, paths longer than MAX_PATH.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sigtest::testing {

std::string Utf8(std::wstring_view wide);
std::wstring Wide(std::string_view utf8);

// Bytes that are not UTF-8 read as the ANSI code page, where such bytes in
// these programs come from (the "A" functions, the DLL's own texts), and
// made UTF-8; characters that XML 1.0 does not allow become U+FFFD. UTF-8
// passes unchanged.
std::string AsXmlUtf8(std::string_view bytes);

// `text` with &, <, >, " and ' escaped for XML, and made UTF-8 by AsXmlUtf8.
std::string XmlEscaped(std::string_view text);

// The program's arguments as UTF-8, from wmain's: argv() is argc() + 1
// pointers, the last one null, for code that takes (int*, char**).
class Utf8Arguments {
 public:
  Utf8Arguments(int argc, wchar_t** argv);
  Utf8Arguments(const Utf8Arguments&) = delete;
  Utf8Arguments& operator=(const Utf8Arguments&) = delete;
  ~Utf8Arguments() = default;
  int* argc() { return &argc_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
  int argc_;
};

// The environment variable `name` as UTF-8; "" when it is not set.
std::string Environment(const wchar_t* name);

// The path of this program's own file, however long.
std::string ThisProgramPath();

// `path` (UTF-8) made absolute with its `.` and `..` resolved, as
// GetFullPathNameW does, and given the \\?\ form that Windows needs for a
// path of MAX_PATH characters or more; a path already in that form is kept.
std::wstring FileSystemPath(std::string_view path);

// `path` opened with _wfopen (mode "wb", "rb", ...); null when it cannot be.
std::FILE* OpenFile(std::string_view path, const wchar_t* mode);

// The whole file at `path` read into `bytes`.
bool ReadWholeFile(std::string_view path, std::string* bytes);

// The whole of `text` written to `path`, replacing what was there.
bool WriteWholeFile(std::string_view path, std::string_view text);

// The system's text for `code` (FormatMessageW), UTF-8, without the line
// break at its end; "" when the system has none.
std::string SystemMessage(DWORD code);

// The system's text for a status code as FormatMessageA gives it, in the
// ANSI code page, line break and all: what the DLL puts in its "Error" box.
std::string SystemText(DWORD status);

// Why LoadLibraryW(path) failed with `code`: the code, the system's text and,
// where the code alone does not say it, what that means here, in plain words;
// for a DLL that is not of this program's bitness, whose it is.
std::string LoadFailure(std::string_view path, DWORD code);

}  // namespace sigtest::testing
