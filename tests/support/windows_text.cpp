/*
 * Converts text between UTF-8 and UTF-16 for the Windows calls in these programs, and builds file
 * access, XML output and load diagnostics on that conversion. UTF-8 paths pass through
 * FileSystemPath on their way to OpenFile, which both whole-file functions use. Text for XML is
 * first made well-formed by AsXmlUtf8 and only then escaped. LoadFailure joins the system's
 * message with what WhatTheImageIs reads from the file's own headers. Nothing is shared between
 * calls; most Windows calls that fill a buffer are made twice, first for the size and then for the
 * text.
 */
#include "tests/support/windows_text.h"

#include <cstdint>

namespace sigtest::testing {

std::string Utf8(std::wstring_view wide) {
  // The conversion call treats a length of 0 as an error, so empty text never reaches it.
  if (wide.empty()) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  // The explicit input length means that no terminator is counted in the size, and that the view
  // need not end in a null.
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

namespace {

// With flags of 0, bytes that are invalid in the code page do not make the call fail. A conversion
// that fails altogether gives size 0 and so an empty result, which AsXmlUtf8 checks for.
std::wstring FromCodePage(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return L"";
  const int size =
      MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                      size);
  return wide;
}

// The length of the well-formed UTF-8 sequence at `at`, and its code point;
// 0 when the bytes there are not one.
std::size_t Utf8Sequence(std::string_view bytes, std::size_t at, char32_t* code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  // C0 and C1 could only start an overlong form, and leads above F4 only values past U+10FFFF, so
  // neither is accepted; 80 to BF are continuation bytes and cannot lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  // This must come before the loop, which reads the continuation bytes without a bounds check.
  if (at + length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  // Indexed by length: the smallest value that needs that many bytes. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

// Surrogates and values past U+10FFFF need no test here, because Utf8Sequence has already refused
// them.
bool AllowedInXml(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::wstring Wide(std::string_view utf8) { return FromCodePage(CP_UTF8, utf8); }

std::string AsXmlUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    char32_t c = 0;
    if (const std::size_t length = Utf8Sequence(bytes, at, &c); length != 0) {
      if (AllowedInXml(c)) {
        text.append(bytes.substr(at, length));
      } else {
        text += kReplacement;
      }
      at += length;
      continue;
    }
    // A run of bytes that are not UTF-8, read as the ANSI code page reads it.
    std::size_t end = at + 1;
    while (end < bytes.size() && Utf8Sequence(bytes, end, &c) == 0) ++end;
    // The run ends where a well-formed sequence starts. In "a", E9, "b", the byte E9 claims three
    // bytes but only two remain, so it is a run of one; code page 1252 reads it as U+00E9, which
    // becomes C3 A9.
    const std::string converted = Utf8(FromCodePage(CP_ACP, bytes.substr(at, end - at)));
    // The converted text goes through the XML filter too. It is well-formed UTF-8 by now, so the
    // inner call does not reach this branch again.
    text += converted.empty() ? kReplacement : AsXmlUtf8(converted);
    at = end;
  }
  return text;
}

std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  // Going byte by byte cannot split a character: every byte of a multi-byte sequence is 0x80 or
  // above and matches no case.
  for (const char c : AsXmlUtf8(text)) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      // An XML parser turns a literal line break in an attribute value into a space; a character
      // reference survives.
      case '\n':
        escaped += "&#10;";
        break;
      case '\r':
        escaped += "&#13;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

Utf8Arguments::Utf8Arguments(int argc, wchar_t** argv) : argc_(argc) {
  for (int i = 0; i < argc; ++i) texts_.push_back(Utf8(argv[i]));
  // Pointers are taken only once `texts_` is complete. Taken in the first loop, they could dangle
  // when the vector grows and moves its strings.
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

std::string Environment(const wchar_t* name) {
  // This size counts the terminator, while the length from the second call does not: the value "1"
  // gives 2, then 1. A length that is not below the size means the value grew in between, and the
  // result is then empty.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return Utf8(value);
}

std::string ThisProgramPath() {
  // The buffer grows until the whole path fits: it may be a long one.
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  // A return equal to the buffer's size means the path was cut, so the buffer doubles: 260, 520,
  // 1040. A failure returns 0, which ends the loop and gives "".
  while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
         path.size()) {
    path.resize(path.size() * 2);
  }
  path.resize(length);
  return Utf8(path);
}

std::wstring FileSystemPath(std::string_view path) {
  const std::wstring wide = Wide(path);
  // Such a path must bypass GetFullPathNameW, which would resolve parts that this form takes
  // literally.
  if (wide.rfind(LR"(\\?\)", 0) == 0) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(length < size ? length : 0);
  // MAX_PATH counts the terminator, so 259 characters still fit the plain form and 260 need the
  // prefix.
  if (full.size() < MAX_PATH) return full;
  if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);  // \\server\share
  return LR"(\\?\)" + full;
}

std::FILE* OpenFile(std::string_view path, const wchar_t* mode) {
  return _wfopen(FileSystemPath(path).c_str(), mode);
}

bool WriteWholeFile(std::string_view path, std::string_view text) {
  std::FILE* file = OpenFile(path, L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered data may fail to reach the disk only then.
  return std::fclose(file) == 0 && written;
}

bool ReadWholeFile(std::string_view path, std::string* bytes) {
  std::FILE* file = OpenFile(path, L"rb");
  if (file == nullptr) return false;
  bytes->clear();
  char buffer[65536];
  // fread returns 0 both at the end and on an error; ferror tells them apart. After an error
  // `bytes` keeps what was read so far, and when the file cannot be opened it is left untouched.
  for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
    bytes->append(buffer, n);
  }
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

std::string SystemText(DWORD status) {
  // With ALLOCATE_BUFFER the call stores a pointer to its own buffer here, hence the cast of the
  // address, and LocalFree must release it. IGNORE_INSERTS is needed because no arguments are
  // passed for markers such as %1.
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, status, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length != 0 && text != nullptr ? std::string(text, length) : "";
  if (text != nullptr) LocalFree(text);
  return result;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return Utf8(message);
}

namespace {

struct Machine {
  WORD code;
  const char* name;
};
constexpr Machine kMachines[] = {{IMAGE_FILE_MACHINE_I386, "32-bit x86"},
                                 {IMAGE_FILE_MACHINE_AMD64, "64-bit x64"},
                                 {0xAA64, "64-bit ARM64"},
                                 {IMAGE_FILE_MACHINE_ARMNT, "32-bit ARM"}};

const char* MachineName(WORD code) {
  for (const Machine& machine : kMachines) {
    if (machine.code == code) return machine.name;
  }
  return nullptr;
}

// Each value returned here must have a row in kMachines, since WhatTheImageIs appends its name
// without a null check.
WORD ThisMachine() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return 0xAA64;
#elif defined(__x86_64__) || defined(_M_X64)
  return IMAGE_FILE_MACHINE_AMD64;
#else
  return IMAGE_FILE_MACHINE_I386;
#endif
}

// What the file's headers say of it, for a load that Windows refused as no
// valid image: "" when they look like an image of this program's kind.
std::string WhatTheImageIs(std::string_view path) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return "the file cannot be read";
  // Reads a little-endian number, so 64 86 gives 0x8664. It does not check bounds; callers compare
  // with the file's size first.
  const auto read = [&](std::size_t at, std::size_t size) -> std::uint32_t {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
  };
  const std::string size = std::to_string(bytes.size()) + " bytes";
  if (bytes.size() < 2 || bytes.compare(0, 2, "MZ") != 0) {
    return "it is no Windows program or DLL at all (" + size + ", no MZ header)";
  }
  if (bytes.size() < 0x40) return "it is truncated: " + size + ", shorter than its own headers";
  const std::size_t pe = read(0x3C, 4);
  if (pe + 24 > bytes.size()) return "it is truncated: " + size + ", shorter than its own headers";
  // The explicit length 4 keeps the two null bytes, at which a plain literal would end.
  if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return "it is no Windows DLL (an MZ header with no PE header)";
  }
  const WORD machine = static_cast<WORD>(read(pe + 4, 2));
  if (machine != ThisMachine()) {
    const char* theirs = MachineName(machine);
    return std::string("it is a DLL for ") + (theirs != nullptr ? theirs : "another processor") +
           ", and this program is " + MachineName(ThisMachine()) +
           ": give it the DLL of its own bitness";
  }
  const std::size_t sections = read(pe + 6, 2);
  // The section table follows the 4-byte signature, the 20-byte file header and the optional
  // header, whose size is stored at pe + 20.
  const std::size_t table = pe + 24 + read(pe + 20, 2);
  std::size_t needed = table + sections * 40;
  for (std::size_t i = 0; i < sections && table + i * 40 + 40 <= bytes.size(); ++i) {
    const std::size_t section = table + i * 40;
    // File offset plus size of the section's raw data: 0x400 and 0x200 need a file of 1536 bytes.
    // If the table itself is cut off, the loop stops early and `needed` already exceeds the file's
    // size.
    const std::size_t end = std::size_t{read(section + 20, 4)} + read(section + 16, 4);
    if (end > needed) needed = end;
  }
  if (needed > bytes.size()) {
    return "it is truncated: " + size + ", and its sections need " + std::to_string(needed);
  }
  return "";
}

}  // namespace

std::string LoadFailure(std::string_view path, DWORD code) {
  std::string text = SystemMessage(code);
  // SystemMessage leaves the marker in place, as in "%1 is not a valid Win32 application", and the
  // path is put in here.
  if (const std::size_t insert = text.find("%1"); insert != std::string::npos) {
    text.replace(insert, 2, path);
  }
  std::string failure = "cannot load " + std::string(path) + ": error " + std::to_string(code);
  if (!text.empty()) failure += " (" + text + ")";
  switch (code) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH: {
      failure += ": wrong bitness or not a DLL";
      if (const std::string what = WhatTheImageIs(path); !what.empty()) failure += ": " + what;
      break;
    }
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      failure += ": there is no such file";
      break;
    case ERROR_MOD_NOT_FOUND:
      failure += ": the file, or a DLL that it needs, is not there";
      break;
    case ERROR_ACCESS_DENIED:
      failure += ": this user may not read or run the file";
      break;
    case ERROR_DLL_INIT_FAILED:
      failure += ": the DLL refused to start";
      break;
    default:
      break;
  }
  return failure;
}

}  // namespace sigtest::testing
