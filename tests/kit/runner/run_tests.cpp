// The test kit's runner: tests the DLLs of an unpacked SigTestIntegrator
// release on this machine, with the kit's programs, and says whether the
// whole of it passed.
//   run-tests.exe [RELEASE-FOLDER]
// RELEASE-FOLDER is the unpacked release archive's folder; by default the
// release folder that the kit's BUILDINFO.txt names, beside the kit. The kit
// is the folder above this program's own.
//
// Before it tests anything it checks the kit's and the release's SHA256SUMS
// and makes its results folder (SIGTEST_RESULTS, by default results in the
// kit), refusing, with the reason, a file that does not match or a folder
// that cannot be made or written. It learns the machine from Windows
// (IsWow64Process2, where Windows has it) and runs each program of each DLL
// that the machine runs (SIGTEST_BITNESSES names some instead), then the JVM
// check with the java under JAVA_HOME or on PATH, each in a job object of
// its own, with a time limit (SIGTEST_TIME_LIMIT, in seconds, for all), no
// error box of Windows, and every process it started ended with it.
//
// Each run writes into a folder of its own in the results folder, published
// under its final name only when the run has ended: the run's summary.txt and
// junit.xml, and each program's output and summary under programs\. Earlier
// runs' folders there are removed first, so that none can be read as this
// one's. The exit codes are kExit* of exit_codes.h.
//
// Paths are wide throughout and given the \\?\ form where they are long, so
// any path that Windows allows works.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <bcrypt.h>

#include "tests/kit/runner/runner.h"
#include "tests/support/root_rows.h"
#include "tests/support/skip_codes.h"
#include "tests/support/windows_text.h"

namespace sigtest::kit {
namespace {

using testing::FileSystemPath;
using testing::SystemMessage;
using testing::Utf8;
using testing::Wide;
using testing::XmlEscaped;

// ------------------------------------------------------------ handles
class Handle {
 public:
  Handle() = default;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, while CreateJobObjectW and CreateEventW
  // report it as null. Both become null here, so one test of the object tells success for either
  // kind, and Close has a single value to skip.
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  // MakeRunFolder relies on this to put the lock into lock_: the old handle is closed first, then
  // the new one changes owner and the source is left null, so its destructor does not close the
  // handle a second time.
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  ~Handle() { Close(); }
  [[nodiscard]] HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void Close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE handle_ = nullptr;
};

// Apart from Handle because a search is ended with FindClose, not CloseHandle, and FindFirstFileW
// reports failure as INVALID_HANDLE_VALUE, which is kept as it is and tested by ok().
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  [[nodiscard]] bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// ------------------------------------------------------------ texts
std::string Reason(DWORD code) {
  const std::string text = SystemMessage(code);
  return "error " + std::to_string(code) + (text.empty() ? "" : " (" + text + ")");
}

// For messages to a person; a program's command line goes through QuotedArgument instead, which
// this does not replace.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string Hex(std::uint32_t value) {
  const char* digits = "0123456789ABCDEF";
  std::string text = "0x";
  // Takes four bits at a time from the top, so there are eight digits whatever the value:
  // 0xC0000005 gives "0xC0000005", and 5 gives "0x00000005".
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  return text;
}

// The process's standard output, UTF-8 to a file or pipe, wide to a console.
void Print(const std::string& line) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const std::string text = line + "\r\n";
  DWORD mode = 0;
  DWORD written = 0;
  // GetConsoleMode succeeds only for a console handle, which makes it the test of where the output
  // goes. What the writes return is not looked at: a closed pipe does not stop the run, and Say
  // keeps its lines for summary.txt as well.
  if (GetConsoleMode(out, &mode) != FALSE) {
    const std::wstring wide = Wide(text);
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

// ------------------------------------------------------------ files
std::string FullPath(const std::string& path) { return Utf8(FileSystemPath(path)); }

// `path` without the \\?\ that FileSystemPath gives a long path: as a
// person reads it.
std::string Shown(std::string path) {
  // The longer prefix is tried first, because a network path starts with the shorter one too.
  // \\?\UNC\server\share loses eight characters and gets its two backslashes back, as
  // \\server\share; \\?\C:\kit loses four and becomes C:\kit.
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + path.substr(8);
  if (path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  // C:\kit\results gives C:\kit, and C:\kit gives C: without its backslash. A path with no
  // backslash comes back unchanged, which MakeFolders takes as the sign that there is nothing
  // above it.
  return slash == std::string::npos ? path : path.substr(0, slash);
}

DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(FileSystemPath(path).c_str());
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = Attributes(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit among them, so it must be ruled out
  // first or a path that does not exist would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ReadFile(const std::string& path, std::string* bytes, std::string* problem) {
  // Sharing is for reading only, so the open fails while another handle has the file open for
  // writing. Files that a program of the kit wrote must therefore be closed before they are read
  // here.
  const Handle file(CreateFileW(FileSystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    *problem = Reason(GetLastError());
    return false;
  }
  bytes->clear();
  char buffer[65536];
  DWORD read = 0;
  // The leading :: is needed: inside this function the plain name finds this namespace's own
  // three-argument ReadFile and looks no further. A read that succeeds with no bytes is the end of
  // the file.
  while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) != FALSE && read > 0) {
    bytes->append(buffer, read);
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string& text, std::string* problem) {
  // CREATE_ALWAYS empties a file that is already there, which is how Finish replaces the
  // "UNFINISHED" summary.txt with the real one. The count written is compared with the text's
  // size, so a partial write counts as a failure.
  const Handle file(CreateFileW(FileSystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file ||
      ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ==
          FALSE ||
      written != text.size()) {
    *problem = Reason(GetLastError());
    return false;
  }
  return true;
}

// The folder `path` and those above it that are missing.
bool MakeFolders(const std::string& path, std::string* problem) {
  if (IsFolder(path)) return true;
  const std::string parent = Parent(path);
  // Makes the folders from the top down by calling itself for the parent first. It stops where the
  // parent is the path itself or has at most three characters, such as C: or C:\, since a drive
  // cannot be made.
  if (parent != path && parent.size() > 3 && !MakeFolders(parent, problem)) return false;
  // The second look at the path covers a folder that another process made after the first look:
  // CreateDirectoryW then fails, but what was wanted is there.
  if (CreateDirectoryW(FileSystemPath(path).c_str(), nullptr) != FALSE || IsFolder(path)) {
    return true;
  }
  // Kept at once, because IsFile below calls Windows again and can replace the last error.
  const DWORD code = GetLastError();
  *problem = IsFile(path) ? Quoted(Shown(path)) + " is a file, not a folder"
                          : "cannot make " + Quoted(Shown(path)) + ": " + Reason(code);
  return false;
}

// The folder `path` and all in it.
bool RemoveTree(const std::string& path, std::string* problem) {
  {
    // The block around the search closes its handle before RemoveDirectoryW: an open search keeps
    // the folder in use, and it could not be removed. If the search cannot even start, the loop
    // runs no times and the removal below gives the reason.
    WIN32_FIND_DATAW found{};
    const FindHandle find(FindFirstFileW(FileSystemPath(Join(path, "*")).c_str(), &found));
    for (bool more = find.ok(); more; more = FindNextFileW(find.get(), &found) != FALSE) {
      const std::string name = Utf8(found.cFileName);
      if (name == "." || name == "..") continue;
      const std::string inside = Join(path, name);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!RemoveTree(inside, problem)) return false;
        continue;
      }
      const std::wstring wide = FileSystemPath(inside);
      // DeleteFileW refuses a read-only file, so that attribute is cleared first. The result is
      // not tested, because a deletion that still fails is reported on the next lines.
      SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (DeleteFileW(wide.c_str()) == FALSE) {
        *problem = "cannot delete " + Quoted(Shown(inside)) + ": " + Reason(GetLastError());
        return false;
      }
    }
  }
  if (RemoveDirectoryW(FileSystemPath(path).c_str()) == FALSE) {
    *problem = "cannot delete " + Quoted(Shown(path)) + ": " + Reason(GetLastError());
    return false;
  }
  return true;
}

// ------------------------------------------------------------ sums
class HashAlgorithm {
 public:
  HashAlgorithm() {
    // A failure is not reported here: the handle stays null, Hash then stays null too, and Sha256
    // turns that into its message.
    if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      algorithm_ = nullptr;
    }
  }
  HashAlgorithm(const HashAlgorithm&) = delete;
  HashAlgorithm& operator=(const HashAlgorithm&) = delete;
  ~HashAlgorithm() {
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  [[nodiscard]] BCRYPT_ALG_HANDLE get() const { return algorithm_; }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
};

// One hash computation, good for a single file, as BCryptFinishHash ends it. The HashAlgorithm
// must outlive it; Sha256 declares the algorithm first, so it is closed last.
class Hash {
 public:
  explicit Hash(const HashAlgorithm& algorithm) {
    DWORD length = 0;
    ULONG size = 0;
    if (algorithm.get() == nullptr || BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH,
                                                        reinterpret_cast<unsigned char*>(&length),
                                                        sizeof length, &size, 0) != 0) {
      return;
    }
    // Windows says how many bytes the hash's state takes and this vector lends them. It must not
    // be resized or freed while the hash exists: the destructor's body destroys the hash before
    // the members, and so the vector, go.
    object_.resize(length);
    if (BCryptCreateHash(algorithm.get(), &hash_, object_.data(), length, nullptr, 0, 0) != 0) {
      hash_ = nullptr;
    }
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
  }
  [[nodiscard]] BCRYPT_HASH_HANDLE get() const { return hash_; }

 private:
  std::vector<unsigned char> object_;  // the hash's state, which Vista wants given
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

// The SHA-256 of the file at `path`, in lower-case hex, by Windows' own
// implementation; "" with `problem` when it cannot be had.
std::string Sha256(const std::string& path, std::string* problem) {
  const Handle file(CreateFileW(FileSystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    *problem = GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND
                   ? "it is missing"
                   : "it cannot be read: " + Reason(GetLastError());
    return "";
  }
  const HashAlgorithm algorithm;
  const Hash hash(algorithm);
  if (hash.get() == nullptr) {
    *problem = "this Windows gives no SHA-256 (bcrypt)";
    return "";
  }
  // The file passes through a buffer of 65536 bytes a piece at a time, so the memory used does not
  // grow with the file.
  std::vector<unsigned char> buffer(1 << 16);
  DWORD read = 0;
  while (::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) !=
             FALSE &&
         read > 0) {
    if (BCryptHashData(hash.get(), buffer.data(), read, 0) != 0) {
      *problem = "bcrypt could not hash it";
      return "";
    }
  }
  unsigned char digest[32] = {};
  if (BCryptFinishHash(hash.get(), digest, sizeof digest, 0) != 0) {
    *problem = "bcrypt could not hash it";
    return "";
  }
  std::string hex;
  for (const unsigned char byte : digest) {
    // Two digits a byte, the high half first: 0x5A gives "5a", and 0x07 gives "07". The 32 bytes
    // make 64 digits, in lower case because VerifySums compares the sums as text.
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 0xF];
  }
  return hex;
}

// The files that `folder`'s SHA256SUMS lists, each against its sum, by name
// with backslashes; "" in `problem` when every one matches.
struct Verified {
  std::string problem;
  std::vector<SumLine> files;  // their names with backslashes
};

// Stops at the first file that is missing, unreadable or different, since one is enough to refuse
// the run. A SHA256SUMS that is missing or cannot be parsed is a problem as well, not an empty
// list that matches.
Verified VerifySums(const std::string& folder) {
  Verified verified;
  std::string text;
  std::string why;
  if (!ReadFile(Join(folder, "SHA256SUMS"), &text, &why)) {
    verified.problem = "no SHA256SUMS in " + Quoted(Shown(folder)) + ": " + why;
    return verified;
  }
  if (!ParseSums(text, &verified.files, &why)) {
    verified.problem = Quoted(Shown(Join(folder, "SHA256SUMS"))) + " is not a list of sums: " + why;
    return verified;
  }
  for (SumLine& line : verified.files) {
    // The name is changed in the list itself, not in a copy: ListedSum later looks for
    // win32\SigTestIntegrator.dll, with a backslash, and compares names exactly.
    std::replace(line.name.begin(), line.name.end(), '/', '\\');
    const std::string sum = Sha256(Join(folder, line.name), &why);
    // An empty sum means that Sha256 failed and set `why`. It is tested before the comparison, so
    // a missing file is reported as missing and not as a sum that differs.
    if (sum.empty()) {
      verified.problem = line.name + ", which SHA256SUMS lists: " + why;
    } else if (sum != line.sha256) {
      verified.problem = line.name + " does not match SHA256SUMS: its SHA-256 is " + sum +
                         ", SHA256SUMS gives " + line.sha256;
    }
    if (!verified.problem.empty()) {
      verified.problem += " (in " + Quoted(Shown(folder)) + ")";
      return verified;
    }
  }
  return verified;
}

std::string ListedSum(const Verified& verified, const std::string& name) {
  for (const SumLine& line : verified.files) {
    if (line.name == name) return line.sha256;
  }
  // A name that is not listed gives "", which CheckPair hands on to DllSumsProblem among the DLL's
  // other sums.
  return "";
}

// ------------------------------------------------------------ the machine
template <typename Fn>
Fn Kernel32Function(const char* name) {
  // Functions that older Windows lacks are looked up while running: linked in the usual way, one
  // that is absent would keep the whole program from starting. kernel32.dll is loaded in every
  // Windows process, so its handle is had without loading it, and a null result means that this
  // Windows has no such function.
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  return kernel32 == nullptr
             ? nullptr
             : reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

// Gathers raw answers only; LearnMachine decides from them which machine this is and which DLLs it
// runs.
MachineFacts AskWindows() {
  MachineFacts facts;
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, BOOL*);
  using GetMachineTypeAttributesFn = HRESULT(WINAPI*)(USHORT, int*);
  if (const auto is_wow64_process2 = Kernel32Function<IsWow64Process2Fn>("IsWow64Process2")) {
    USHORT process = 0;
    USHORT native = 0;
    if (is_wow64_process2(GetCurrentProcess(), &process, &native) != FALSE) {
      // Set only when the call succeeded, not merely when the function exists, so a failed call
      // falls through to the older questions below.
      facts.has_is_wow64_process2 = true;
      facts.native_machine = native;
    }
  }
  if (!facts.has_is_wow64_process2) {
    BOOL wow64 = FALSE;
    if (const auto is_wow64_process = Kernel32Function<IsWow64ProcessFn>("IsWow64Process")) {
      facts.is_wow64 = is_wow64_process(GetCurrentProcess(), &wow64) != FALSE && wow64 != FALSE;
    }
    SYSTEM_INFO info{};
    // GetNativeSystemInfo and not GetSystemInfo, because a 32-bit program on 64-bit Windows would
    // be told of the emulated processor by the latter.
    GetNativeSystemInfo(&info);
    facts.native_architecture = info.wProcessorArchitecture;
  }
  if (const auto attributes =
          Kernel32Function<GetMachineTypeAttributesFn>("GetMachineTypeAttributes")) {
    facts.has_machine_attributes = true;
    for (std::size_t i = 0; i < kDllCount; ++i) {
      int flags = 0;
      // A failed call counts as not enabled, so the flags are read only when Windows filled them
      // in. has_machine_attributes tells such a "no" from a Windows that could not be asked.
      const bool answered = SUCCEEDED(attributes(kDlls[i].machine, &flags));
      facts.user_enabled[i] = answered && (flags & 1) != 0;  // UserEnabled
    }
  }
  return facts;
}

// ------------------------------------------------------------ the kit
// What a BUILDINFO.txt says, by its "name:  value" lines.
std::string BuildInfo(const std::string& text, const std::string& name) {
  // The line break before the name ties it to the start of a line, and the one put before the text
  // lets the first line match too. "version:  1.2" asked for "version" gives "1.2", while a line
  // "my version: 3" is passed over. The first match counts, and a missing name gives "".
  const std::string key = "\n" + name + ":";
  const std::string lines = "\n" + text;
  const std::size_t at = lines.find(key);
  if (at == std::string::npos) return "";
  std::size_t start = at + key.size();
  while (start < lines.size() && lines[start] == ' ') ++start;
  std::size_t end = lines.find_first_of("\r\n", start);
  return lines.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// ------------------------------------------------------------ a DLL
struct DllFacts {
  std::string path;
  std::string sha256;
  std::string version;
  std::string built_for;  // the processor its header names, or what it is instead
};

std::string VersionOf(const std::string& path) {
  const std::wstring wide = FileSystemPath(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  std::vector<unsigned char> info(size);
  void* fixed = nullptr;
  UINT length = 0;
  // The order matters: with a size of 0 there is no resource to load, and `fixed` may be read only
  // once VerQueryValueW has set it and its length has been found large enough.
  if (size == 0 || GetFileVersionInfoW(wide.c_str(), 0, size, info.data()) == FALSE ||
      VerQueryValueW(info.data(), L"\\", &fixed, &length) == FALSE ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return "none (no version resource)";
  }
  const auto* file = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  std::string version = std::to_string(HIWORD(file->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(file->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(file->dwFileVersionLS));
  if (LOWORD(file->dwFileVersionLS) != 0)
    version += "." + std::to_string(LOWORD(file->dwFileVersionLS));
  return version;
}

// Reads the processor from the file's header and does not load the DLL, because this program could
// not load one that is built for another processor. The answer is text in each case, to be
// compared with kDlls' processor and shown.
std::string BuiltFor(const std::string& path) {
  std::string bytes;
  std::string problem;
  if (!ReadFile(path, &bytes, &problem)) return "unreadable: " + problem;
  const auto read = [&](std::size_t at, std::size_t size) -> std::uint32_t {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i) {
      // Little-endian, as the header is stored: the first byte is the lowest. The bytes 64 86 give
      // 0x8664. The cast to unsigned char keeps a byte of 0x80 or more from being extended with
      // ones.
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
  };
  if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return "no Windows DLL";
  // The PE format keeps the offset of its "PE" signature at 0x3C. The signature takes four bytes,
  // two of them NUL, and the processor's number is in the two bytes after it, hence pe + 4 below.
  const std::size_t pe = read(0x3C, 4);
  if (pe + 6 > bytes.size() || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return "no Windows DLL";
  }
  return ProcessorName(static_cast<WORD>(read(pe + 4, 2)));
}

// ------------------------------------------------------------ a program in a job
HANDLE g_interrupted = nullptr;  // set by Ctrl+C or Ctrl+Break

BOOL WINAPI OnControl(DWORD) {
  // Windows calls this on a thread of its own, so it does no more than set the event that RunInJob
  // waits for. TRUE says that the key press was dealt with; otherwise Windows' own handler would
  // end the runner before it could write its summary.
  SetEvent(g_interrupted);
  return TRUE;
}

// What became of one program. With start_failure set it did not run, and the other fields keep
// their defaults, so start_failure has to be read before exit_code, whose 0 would look like
// success.
struct Outcome {
  std::string start_failure;  // why it could not be started
  bool timed_out = false;
  bool interrupted = false;
  DWORD exit_code = 0;
  DWORD left_running = 0;  // processes it started that were still running when it ended
  ULONGLONG milliseconds = 0;
};

// This process's environment, as "NAME=value" entries (cmd's drive
// folders among them, "=C:=C:\...", whose names start with "=").
std::vector<std::wstring> EnvironmentEntries() {
  std::vector<std::wstring> entries;
  wchar_t* strings = GetEnvironmentStringsW();
  // The block is a row of NUL-ended strings, closed by an empty one. Stepping over the text and
  // its NUL reaches the next entry, and an empty entry ends the loop.
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';) {
    const std::wstring_view text(entry);
    entry += text.size() + 1;
    entries.emplace_back(text);
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  return entries;
}

std::string EntryName(const std::wstring& entry) {
  // The search for "=" begins at the second character, so that "=C:=C:\kit" gives "=C:" and not an
  // empty name. "PATH=C:\bin" gives "PATH".
  return Utf8(entry.substr(0, entry.find(L'=', 1)));
}

// The environment for the programs: this one's, less the variables that
// would have GoogleTest write files of its own (the runner writes the run's
// JUnit XML, in its own folder), and for a listing of a program's cases
// less every switch of GoogleTest, so that it lists them all.
std::vector<wchar_t> ProgramEnvironment(bool listing) {
  std::vector<wchar_t> block;
  for (const std::wstring& entry : EnvironmentEntries()) {
    const SwitchKind kind = GoogleTestSwitch(EntryName(entry));
    if (kind == SwitchKind::kDropped || (listing && kind != SwitchKind::kNone)) continue;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  // A block ends with an empty string after its last entry, so it closes with two NULs. With
  // entries the last one's own NUL is the first of the two; with none it has to be added here.
  if (block.size() == 1) block.push_back(L'\0');
  return block;
}

Outcome RunInJob(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& log_path, DWORD limit_seconds, bool listing = false) {
  Outcome outcome;
  // The program's name comes first, as a C program expects of argv[0], and is quoted together with
  // the arguments so that a path with spaces stays one argument.
  std::wstring command = QuotedArgument(Wide(Shown(program)));
  for (const std::string& argument : arguments) command += L" " + QuotedArgument(Wide(argument));

  // Marks the two handles below as inheritable, and only them: the results folder's lock is opened
  // without this, so a started process does not get hold of it.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const Handle log(CreateFileW(FileSystemPath(log_path).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  // Standard input is NUL, so a program that reads from it meets the end of the file at once
  // instead of waiting for someone to type until its time limit.
  const Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr));
  if (!log) {
    outcome.start_failure =
        "cannot write its output to " + Quoted(Shown(log_path)) + ": " + Reason(GetLastError());
    return outcome;
  }
  const Handle job(CreateJobObjectW(nullptr, nullptr));
  // KILL_ON_JOB_CLOSE ends what is in the job when its last handle closes, so nothing keeps
  // running even if the runner itself dies. DIE_ON_UNHANDLED_EXCEPTION lets a crash end the
  // process without an error box to wait for.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!job || SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits) == FALSE) {
    outcome.start_failure = "cannot make a job object for it: " + Reason(GetLastError());
    return outcome;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = log.get();
  // Output and errors share one handle and with it one position in the file, so the log keeps them
  // in the order in which they were written and neither overwrites the other.
  startup.hStdError = log.get();
  std::vector<wchar_t> environment = ProgramEnvironment(listing);
  PROCESS_INFORMATION started{};
  const ULONGLONG start = GetTickCount64();
  // The program's path is given by itself, so exactly that file is started and no search is made
  // by name. The command line is passed as a writable buffer because CreateProcessW may change it.
  // The process starts suspended, so that it can be put in the job before its first instruction.
  if (CreateProcessW(FileSystemPath(program).c_str(), command.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                     &startup, &started) == FALSE) {
    const DWORD code = GetLastError();
    outcome.start_failure =
        (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "it is missing: "
                                                                      : "it cannot start: ") +
        Reason(code);
    return outcome;
  }
  const Handle process(started.hProcess);
  const Handle thread(started.hThread);
  // Must come before ResumeThread: a process that it started while still outside the job would not
  // belong to the job, and would outlive it.
  if (AssignProcessToJobObject(job.get(), process.get()) == FALSE) {
    outcome.start_failure = "cannot put it in a job object: " + Reason(GetLastError());
    // The process is still suspended and in no job, so nothing else would end it; it would stay,
    // holding its log open. The reason is taken first, because this call can replace the last
    // error.
    TerminateProcess(process.get(), 1);
    return outcome;
  }
  ResumeThread(thread.get());
  const HANDLE waits[2] = {process.get(), g_interrupted};
  // Returns at the first of three: the program ends, Ctrl+C sets the event, or the time is up. If
  // both handles are signalled the lower index is reported, so a program that has already ended
  // keeps its own result.
  const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, limit_seconds * 1000);
  outcome.timed_out = waited == WAIT_TIMEOUT;
  outcome.interrupted = waited == WAIT_OBJECT_0 + 1;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  // Asked before the job is ended, as afterwards nobody would be left to count. The program is
  // itself among the active processes unless it has ended: 3 active after a time-out means that 2
  // others were running.
  if (QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                sizeof accounting, nullptr) != FALSE) {
    outcome.left_running = accounting.ActiveProcesses - (waited == WAIT_OBJECT_0 ? 0 : 1);
  }
  // Everything that it started ends with it, whether it ended or not.
  TerminateJobObject(job.get(), 1);
  // Ending a job does not wait for its processes to be gone, so this does, for at most ten
  // seconds, before the exit code is read. A program that had ended by itself keeps its code; one
  // ended here gets 1.
  WaitForSingleObject(process.get(), 10'000);
  GetExitCodeProcess(process.get(), &outcome.exit_code);
  outcome.milliseconds = GetTickCount64() - start;
  return outcome;
}

// What an exit code of a program that crashed says.
std::string CrashName(DWORD code) {
  struct Known {
    DWORD code;
    const char* name;
  };
  // Holds names for RunProgram's messages, but not only that: a breakpoint's 0x80000003 lies below
  // 0xC0000000, from where RunProgram takes a code for a crash by its number alone, so it counts
  // as one through this table.
  constexpr Known kKnown[] = {{0x80000003, "a breakpoint"},
                              {0xC0000005, "an access violation"},
                              {0xC00000FD, "a stack overflow"},
                              {0xC0000409, "a stack buffer overrun"},
                              {0xC000001D, "an illegal instruction"},
                              {0xC0000094, "a division by zero"},
                              {0xC0000135, "a DLL that it needs is missing"},
                              {0xC0000142, "its start failed in a DLL"}};
  for (const Known& known : kKnown) {
    if (known.code == code) return std::string(known.name);
  }
  return "";
}

// ------------------------------------------------------------ the run
// The kit's programs of each DLL, and how long each may take.
struct ProgramKind {
  const char* folder;
  const char* name;
  DWORD limit_seconds;
  bool lists_its_cases;  // a GoogleTest program: --gtest_list_tests
};
// Main runs them in this order. Each folder must be one of kDlls' folders, as Main goes through
// kDlls until it meets the same name, and each name is the .exe's without its ending.
constexpr ProgramKind kPrograms[] = {{"win32", "e2e_tests", 1200, true},
                                     {"win32", "soak", 1800, false},
                                     {"win64", "e2e_tests", 1200, true},
                                     {"win64", "soak", 1800, false},
                                     {"arm64", "arm64_tests", 1200, false}};
constexpr DWORD kJvmCheckLimitSeconds = 600;
constexpr DWORD kListingLimitSeconds = 120;
constexpr const char* kDllName = "SigTestIntegrator.dll";
// The lines of the BUILDINFO.txt files above the DLLs' sums: the release's
// own, and the kit's of the release that it was built with.
constexpr const char* kReleaseSumsHeading = "SHA-256 of the DLLs:";
constexpr const char* kKitSumsHeading = "SHA-256 of the release's DLLs";
constexpr const char* kReleaseSbom = "SigTestIntegrator.cdx.json";
// Held, with no sharing, by the run that writes in a results folder.
constexpr const char* kLockName = ".run-tests.lock";
// At most this many failed or skipped cases a program are printed; the
// run's summary.txt has them all.
constexpr int kCasesShown = 10;

struct ProgramResult {
  std::string label;  // win32\e2e_tests, jvm-check
  std::string suite;  // win32-e2e_tests, jvm-check
  Report report;
  Outcome outcome;
  std::string why;  // why it failed with no failed case of its own
  // A reason of the program's own counts as one more failure: two failed cases and a time-out make
  // 3. Junit writes that reason as a case of its own, so the numbers agree with the cases.
  [[nodiscard]] int failed() const { return report.failed + (why.empty() ? 0 : 1); }
  [[nodiscard]] bool passed() const {
    return why.empty() && report.failed == 0 && outcome.exit_code == 0;
  }
};

// One run from its arguments to its exit code. Main fills the fields step by step, RunProgram adds
// to results_of_, left_out_ and summary_, and Finish writes them out. An object serves for one
// run, since nothing is set back.
class Run {
 public:
  int Main(int argc, wchar_t** argv);

 private:
  void Say(const std::string& line, bool on_screen = true) {
    // Kept in memory and written by Finish at the end, so a line that is to be in summary.txt has
    // to be said before Finish. Messages about the publishing itself go through Print, as the
    // summary has been written by then.
    summary_ += line + "\r\n";
    if (on_screen) Print(line);
  }
  // Records the refusal and gives its exit code, but writes no file. Once MakeRunFolder has
  // succeeded, callers pass the result to Finish, so that the reason is published as well.
  int Refuse(const std::string& why) {
    Say("run-tests: REFUSED: " + why);
    Say("run-tests: nothing was tested (exit code " + std::to_string(kExitRefused) + ")");
    return kExitRefused;
  }
  bool ReadKit(std::string* problem);
  bool MakeRunFolder(std::string* problem);
  bool RemoveEarlierRuns(std::string* problem);
  std::string CheckPair(const Verified& release_files);
  std::string Published(const std::string& path) const {
    // The programs write to the unfinished folder, but a message is read once it has its final
    // name. Under results\run-1.unfinished, programs\a.log is shown as
    // results\run-1\programs\a.log. `path` must lie in run_folder_, as its length is cut off
    // unseen. An interrupted run is not renamed, so its paths stay.
    return interrupted_ ? path : final_folder_ + path.substr(run_folder_.size());
  }
  void RunProgram(const std::string& label, const std::string& suite, const std::string& program,
                  const std::vector<std::string>& arguments, const std::string& summary,
                  DWORD limit_seconds, bool lists_its_cases = false);
  void RunJvmCheck();
  std::string Properties() const;
  std::string Junit(const std::string& verdict, const std::string& verdict_kind) const;
  int Finish(int code, const std::string& verdict, const std::string& verdict_kind);

  std::string kit_;
  std::string release_;
  std::string results_;
  std::string run_folder_;    // where this run writes: unfinished until published
  std::string final_folder_;  // its name once published
  std::string version_ = "unknown";
  std::string kit_commit_ = "unknown";
  std::string kit_tree_ = "unknown";
  std::string release_commit_ = "unknown";
  std::string release_tree_ = "unknown";
  std::vector<SumLine> kit_dll_sums_;  // of the release that the kit was built with
  std::string default_release_;
  // Held from MakeRunFolder until this object goes, and so during publishing too.
  Handle lock_;
  std::string summary_;
  Machine machine_;
  DllFacts dlls_[kDllCount];
  // By the index of kDlls, as are dlls_ and machine_.runs: whether Main chose the DLL for testing,
  // not whether it passed.
  bool tested_[kDllCount] = {};
  std::vector<ProgramResult> results_of_;
  // Names of checks that could not run here. An entry in this list or in left_out_ keeps a run
  // without failures from being PASSED: it ends INCOMPLETE.
  std::vector<std::string> not_run_;
  std::vector<std::string> left_out_;
  std::vector<std::string> warnings_;
  bool interrupted_ = false;
  // Seconds from SIGTEST_TIME_LIMIT, or 0 for each program's own limit. It does not touch the
  // listing of cases, which keeps kListingLimitSeconds.
  DWORD limit_override_ = 0;
  std::string started_at_;
};

// Runs before there is a results folder, so what goes wrong here is only printed. It reads the
// kit's word about itself; the kit's sums are checked later, in Main.
bool Run::ReadKit(std::string* problem) {
  std::string text;
  if (!ReadFile(Join(kit_, "BUILDINFO.txt"), &text, problem)) {
    *problem = "the kit has no BUILDINFO.txt in " + Quoted(Shown(kit_)) + ": " + *problem;
    return false;
  }
  version_ = BuildInfo(text, "version");
  kit_commit_ = BuildInfo(text, "commit");
  kit_tree_ = BuildInfo(text, "tree");
  // Only the first word is compared with the release's: "dirty (two files)" becomes "dirty".
  // Without a space, find gives npos and the text stays whole.
  kit_tree_ = kit_tree_.substr(0, kit_tree_.find(' '));  // clean or dirty, less why
  kit_dll_sums_ = BuildInfoSums(text, kKitSumsHeading);
  default_release_ = BuildInfo(text, "release");
  if (default_release_.empty()) {
    *problem = "the kit's BUILDINFO.txt names no release folder";
    return false;
  }
  return true;
}

// The run's own folder in the results folder, with a summary that says it
// has not ended, once no other run writes there: this one holds the results
// folder's lock until it ends.
bool Run::MakeRunFolder(std::string* problem) {
  if (!MakeFolders(results_, problem)) {
    *problem = "the results folder " + Quoted(Shown(results_)) + " cannot be made: " + *problem;
    return false;
  }
  // Sharing nothing makes a second run's open fail with ERROR_SHARING_VIOLATION, which gets its
  // own message below. Windows deletes the file when the handle closes, even after a crash, so a
  // dead run does not block the next one. OPEN_ALWAYS takes over a file that was left behind.
  lock_ = Handle(CreateFileW(FileSystemPath(Join(results_, kLockName)).c_str(), GENERIC_WRITE, 0,
                             nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!lock_) {
    // Still CreateFileW's error: moving the failed, null handle into lock_ closes nothing, so no
    // other call to Windows has come between.
    const DWORD code = GetLastError();
    *problem = code == ERROR_SHARING_VIOLATION
                   ? "another run of the kit is writing in the results folder " +
                         Quoted(Shown(results_)) +
                         ": let it end, or give this one another SIGTEST_RESULTS"
                   : "the results folder " + Quoted(Shown(results_)) +
                         " cannot be written: " + Reason(code);
    return false;
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const auto two = [](WORD n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  started_at_ = std::to_string(now.wYear) + "-" + two(now.wMonth) + "-" + two(now.wDay) + "T" +
                two(now.wHour) + ":" + two(now.wMinute) + ":" + two(now.wSecond);
  // Numbers below 10 get a leading zero, so 7 becomes 07 and names sort by time. The process's
  // number at the end tells apart two runs that begin within the same second.
  const std::string name = "run-" + std::to_string(now.wYear) + two(now.wMonth) + two(now.wDay) +
                           "-" + two(now.wHour) + two(now.wMinute) + two(now.wSecond) + "-" +
                           std::to_string(GetCurrentProcessId());
  final_folder_ = Join(results_, name);
  run_folder_ = final_folder_ + ".unfinished";
  // Made with a plain CreateDirectoryW and not MakeFolders, because it has to be new: a folder
  // that already exists is an error here, not something to write into.
  if (CreateDirectoryW(FileSystemPath(run_folder_).c_str(), nullptr) == FALSE) {
    *problem = "the results folder " + Quoted(Shown(results_)) +
               " cannot be written: " + Reason(GetLastError());
    return false;
  }
  std::string why;
  if (!WriteFile(Join(run_folder_, "summary.txt"),
                 "UNFINISHED: this run of the test kit has not ended\r\n", &why) ||
      CreateDirectoryW(FileSystemPath(Join(run_folder_, "programs")).c_str(), nullptr) == FALSE) {
    *problem = "the results folder " + Quoted(Shown(results_)) +
               " cannot be written: " + (why.empty() ? Reason(GetLastError()) : why);
    // The half-made folder is taken away again. The reason for the failure is already in
    // `problem`, so what RemoveTree puts in `why` does not hide it.
    RemoveTree(run_folder_, &why);
    return false;
  }
  return true;
}

// The folders of earlier runs, which are not this one's, removed once this
// run is to test: a refused run leaves them as they are.
bool Run::RemoveEarlierRuns(std::string* problem) {
  std::string why;
  WIN32_FIND_DATAW found{};
  const FindHandle find(FindFirstFileW(FileSystemPath(Join(results_, "run-*")).c_str(), &found));
  for (bool more = find.ok(); more; more = FindNextFileW(find.get(), &found) != FALSE) {
    const std::string earlier = Join(results_, Utf8(found.cFileName));
    // The pattern run-* matches this run's own folder too, under its .unfinished name, and it must
    // be passed over. Unfinished folders of earlier runs match as well and are removed. The lock's
    // name begins with a dot, so it does not match.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || earlier == run_folder_) {
      continue;
    }
    if (!RemoveTree(earlier, &why)) {
      *problem =
          "an earlier run's results cannot be removed, and would stand beside this one's: " + why;
      return false;
    }
  }
  return true;
}

// Why the release is not the one that the kit was built with: "" when its
// BUILDINFO.txt names the kit's commit and tree state, and it, the release's
// SBOM and SHA256SUMS give each DLL the sum that the kit was built with.
std::string Run::CheckPair(const Verified& release_files) {
  std::string info;
  std::string sbom;
  std::string problem;
  if (!ReadFile(Join(release_, "BUILDINFO.txt"), &info, &problem)) {
    return "the release has no BUILDINFO.txt: " + problem;
  }
  if (!ReadFile(Join(release_, kReleaseSbom), &sbom, &problem)) {
    return "the release has no " + std::string(kReleaseSbom) + ": " + problem;
  }
  // Stored before they are compared, so that the junit.xml of a run refused for a wrong pair still
  // names the commit and the state of the release that was offered.
  release_commit_ = BuildInfo(info, "commit");
  release_tree_ = BuildInfo(info, "tree");
  release_tree_ = release_tree_.substr(0, release_tree_.find(' '));
  if (std::string why = PairProblem(kit_commit_, kit_tree_, release_commit_, release_tree_);
      !why.empty()) {
    return why;
  }
  const std::vector<SumLine> built = BuildInfoSums(info, kReleaseSumsHeading);
  for (const DllKind& kind : kDlls) {
    const std::string name = std::string(kind.folder) + "/" + kDllName;
    const auto sum_of = [&name](const std::vector<SumLine>& lines) {
      for (const SumLine& line : lines) {
        if (line.name == name) return line.sha256;
      }
      return std::string();
    };
    // Four sources for the same DLL. The first three name it with a slash,
    // win32/SigTestIntegrator.dll; the last needs a backslash, because VerifySums changed the
    // names in its list. A source that does not name the DLL gives "".
    DllSums sums{sum_of(kit_dll_sums_), sum_of(built), SbomSha256(sbom, name),
                 ListedSum(release_files, std::string(kind.folder) + "\\" + kDllName)};
    if (std::string why = DllSumsProblem(name, sums); !why.empty()) return why;
  }
  return "";
}

void Run::RunProgram(const std::string& label, const std::string& suite, const std::string& program,
                     const std::vector<std::string>& arguments, const std::string& summary,
                     DWORD limit_seconds, bool lists_its_cases) {
  ProgramResult result{label, suite, {}, {}, {}};
  const std::string log = Join(Join(run_folder_, "programs"), suite + ".log");
  const DWORD limit = limit_override_ != 0 ? limit_override_ : limit_seconds;
  // Its cases, all of them, as it lists them with none of GoogleTest's
  // switches: what its summary must bear out.
  std::vector<std::string> listed;
  std::string listing_problem;
  if (lists_its_cases) {
    const std::string listing = Join(Join(run_folder_, "programs"), suite + ".cases");
    // A run of its own, before the real one, with its own time limit and with GoogleTest's
    // switches taken out of the environment. GTEST_FILTER therefore shortens the real run but not
    // this list, and CheckAgainstListing can compare the two.
    const Outcome listed_outcome =
        RunInJob(program, {"--gtest_list_tests"}, listing, kListingLimitSeconds, true);
    // RunInJob has returned, so its handle to the listing is closed and ReadFile, which does not
    // share for writing, can open the file.
    std::string text;
    if (listed_outcome.start_failure.empty() && listed_outcome.exit_code == 0 &&
        ReadFile(listing, &text, &listing_problem)) {
      listed = ParseListing(text);
    }
    // An empty list is a problem whatever caused it: a failed start, a bad exit code or output
    // without cases. The message replaces one from ReadFile. The program still runs below, and
    // this becomes its reason only if nothing graver happened.
    if (listed.empty()) {
      listing_problem = "it did not list its cases (--gtest_list_tests, exit code " +
                        std::to_string(listed_outcome.exit_code) + "): see " +
                        Quoted(Shown(Published(listing)));
    }
  }
  result.outcome = RunInJob(program, arguments, log, limit);
  const Outcome& outcome = result.outcome;
  std::string text;
  std::string ignored;
  // The counts come from the summary file that the program writes, not from its log. If the file
  // is missing, the report keeps its defaults.
  if (outcome.start_failure.empty() && ReadFile(summary, &text, &ignored)) {
    result.report = ParseReport(text);
  }
  // The first reason that fits is kept, the causes before their effects: a program that was ended
  // for its time would also lack counts and have exit code 1, and the message should name the
  // time. The checks of the report come last, as they mean something only for a program that ended
  // by itself.
  const std::string crash = CrashName(outcome.exit_code);
  if (!outcome.start_failure.empty()) {
    result.why = Quoted(Shown(program)) + ": " + outcome.start_failure;
  } else if (outcome.interrupted) {
    result.why = "the run was interrupted: it was ended, with every process it started";
    // Set before the lines below are said, since Published then gives the log's path in the
    // unfinished folder, where it stays. Main also starts no further program once this is set.
    interrupted_ = true;
  } else if (outcome.timed_out) {
    result.why = "it did not end within " + std::to_string(limit) +
                 " s: it was ended, with every process it started";
  } else if (!crash.empty() || outcome.exit_code >= 0xC0000000u) {
    // A code counts as a crash when it has a name in CrashName or is 0xC0000000 or more. The
    // number is shown in both cases, so 0xC0000005 reads "exception 0xC0000005 (an access
    // violation)" and an unlisted code has the number alone.
    result.why = "it crashed: exception " + Hex(outcome.exit_code) +
                 (crash.empty() ? "" : " (" + crash + ")");
  } else if (!result.report.counted) {
    result.why = "it gave no counts";
  } else if (!result.report.problem.empty()) {
    result.why = result.report.problem;
  } else if (!listing_problem.empty()) {
    result.why = listing_problem;
  } else if (const std::string unlisted =
                 lists_its_cases ? CheckAgainstListing(result.report, listed) : "";
             !unlisted.empty()) {
    result.why = unlisted;
  } else if (outcome.exit_code != 0 && result.report.failed == 0) {
    result.why = "it failed with no failed case";
  }
  if (result.why == "it gave no counts" && !crash.empty()) result.why += ", " + crash;
  const Report& report = result.report;
  // The failures are result.failed(), not report.failed, so a program that crashed before its
  // first case shows 1 failed and not 0.
  const std::string counts = std::to_string(report.passed) + " passed, " +
                             std::to_string(result.failed()) + " failed, " +
                             std::to_string(report.skipped) + " skipped";
  if (result.passed()) {
    Say("PASS " + label + ": " + counts + (report.more.empty() ? "" : " " + report.more));
  } else {
    Say("FAIL " + label + ": exit code " + std::to_string(outcome.exit_code) + ", " + counts +
        (result.why.empty() ? "" : ": " + result.why) +
        "; its output: " + Quoted(Shown(Published(log))));
  }
  if (outcome.left_running != 0) {
    Say("  it left " + std::to_string(outcome.left_running) +
        " process(es) running: ended with it");
  }
  for (const std::string& what : report.left_out) {
    Say("  left out: " + what);
    // Kept for the whole run too, with the program's label: even if every case passed, a part left
    // out makes Main end the run as INCOMPLETE.
    left_out_.push_back(label + ": " + what);
  }
  // Counts the cases that did not pass. With 12 of them, ten are printed, the eleventh brings the
  // line about the rest, once, and all 12 go into the summary. That line is printed without Say,
  // as it would make no sense in the summary.
  int shown = 0;
  for (const Case& one : report.cases) {
    if (one.verdict == "passed") continue;
    const std::string line =
        "  " + one.verdict + " " + one.name + (one.why.empty() ? "" : ": " + one.why);
    ++shown;
    Say(line, shown <= kCasesShown);
    if (shown == kCasesShown + 1) {
      Print("  ... and more in " + Quoted(Shown(Join(final_folder_, "summary.txt"))));
    }
  }
  // Must stay the last step: `outcome` and `report` above refer into `result`, which is moved from
  // here.
  results_of_.push_back(std::move(result));
}

// The JVM check, with the java under JAVA_HOME, or else the first on PATH.
void Run::RunJvmCheck() {
  std::string java;
  if (const std::string home = testing::Environment(L"JAVA_HOME"); !home.empty()) {
    const std::string candidate = Join(Join(home, "bin"), "java.exe");
    // A JAVA_HOME without bin\java.exe is no error; the search goes on along PATH.
    if (IsFile(candidate)) java = candidate;
  }
  const std::string path = testing::Environment(L"PATH");
  for (std::size_t start = 0; java.empty() && start < path.size();) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    // PATH entries may be put in quotes, which are not part of the folder's name: "C:\Java 21\bin"
    // is looked up without them. Empty entries, as between two semicolons, are passed over, since
    // Join needs a folder that is not empty.
    folder.erase(std::remove(folder.begin(), folder.end(), '"'), folder.end());
    if (!folder.empty() && IsFile(Join(folder, "java.exe"))) java = Join(folder, "java.exe");
    start = end + 1;
  }
  if (java.empty()) {
    Say("SKIP jvm-check: no java on PATH or under JAVA_HOME: not run");
    // Not a failure, but noted, so that the run can end no better than INCOMPLETE.
    not_run_.emplace_back("jvm-check");
    return;
  }
  const std::string summary = Join(Join(run_folder_, "programs"), "jvm-check.summary");
  // Goes through RunProgram like the other programs, so the time limit, the job and the reading of
  // the summary are the same. It lists no cases, so its report is not compared with a listing.
  RunProgram("jvm-check", "jvm-check", FullPath(java),
             {"-cp", Shown(Join(Join(kit_, "jvm"), "sigtest-jvm-check.jar")),
              "sigtest.kit.JvmCheck", "run", Shown(release_), "--summary", Shown(summary)},
             summary, kJvmCheckLimitSeconds);
}

std::string Property(const std::string& name, const std::string& value) {
  return "      <property name=\"" + XmlEscaped(name) + "\" value=\"" + XmlEscaped(value) +
         "\"/>\n";
}

// What every test suite of the run's JUnit XML names: the kit, the release,
// the machine, and each DLL's path, SHA-256 and version.
std::string Run::Properties() const {
  std::string xml = "    <properties>\n";
  xml += Property("sigtest.kit", Shown(kit_)) + Property("sigtest.kit.version", version_) +
         Property("sigtest.kit.commit", kit_commit_) + Property("sigtest.kit.tree", kit_tree_) +
         Property("sigtest.release", Shown(release_)) +
         Property("sigtest.release.commit", release_commit_) +
         Property("sigtest.release.tree", release_tree_) +
         Property("sigtest.machine",
                  ProcessorName(machine_.native) + " (" + machine_.learnt_from + ")");
  for (std::size_t i = 0; i < kDllCount; ++i) {
    const std::string key = std::string("sigtest.dll.") + kDlls[i].folder;
    // A run that is refused early writes its junit.xml before Main has looked at the DLLs. Their
    // paths are still empty then and they are left out.
    if (dlls_[i].path.empty()) continue;
    xml += Property(key + ".path", Shown(dlls_[i].path)) +
           Property(key + ".sha256", dlls_[i].sha256) +
           Property(key + ".version", dlls_[i].version) +
           Property(key + ".tested", tested_[i] ? "yes" : "no");
  }
  return xml + "    </properties>\n";
}

std::string Testcase(const std::string& classname, const std::string& name,
                     const std::string& verdict, const std::string& why,
                     const std::vector<std::string>& details) {
  std::string xml =
      "    <testcase classname=\"" + XmlEscaped(classname) + "\" name=\"" + XmlEscaped(name) + "\"";
  // A passed case has no body. Of the rest, "failed" becomes a failure element and whatever else a
  // skipped one, with `why` as its message and the details, one to a line, as its text.
  if (verdict == "passed") return xml + "/>\n";
  std::string body;
  for (const std::string& line : details) body += line + "\n";
  xml += ">\n      <" + std::string(verdict == "failed" ? "failure" : "skipped") + " message=\"" +
         XmlEscaped(why) + "\"";
  xml += body.empty() ? "/>\n"
                      : ">" + XmlEscaped(body) + "</" +
                            (verdict == "failed" ? "failure" : "skipped") + ">\n";
  return xml + "    </testcase>\n";
}

std::string Suite(const std::string& name, int tests, int failures, int skipped,
                  ULONGLONG milliseconds, const std::string& properties, const std::string& cases) {
  // JUnit's time is in seconds. The three decimals are written digit by digit from whole numbers,
  // which keeps their zeros: 1007 ms gives "1.007", where joining 1 and 7 would give "1.7".
  return "  <testsuite name=\"" + XmlEscaped(name) + "\" tests=\"" + std::to_string(tests) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
         std::to_string(skipped) + "\" time=\"" + std::to_string(milliseconds / 1000) + "." +
         std::to_string(milliseconds % 1000 / 100) + std::to_string(milliseconds % 100 / 10) +
         std::to_string(milliseconds % 10) + "\">\n" + properties + cases + "  </testsuite>\n";
}

// The run as one JUnit XML: a suite of the kit's own checks, with the run's
// verdict as a case ("passed", "failed", or "skipped" when it is incomplete),
// then a suite for each program, a case for each of its cases.
std::string Run::Junit(const std::string& verdict, const std::string& verdict_kind) const {
  const std::string properties = Properties();
  int tests = 0;
  int failures = 0;
  int skipped = 0;
  std::string suites;
  for (const ProgramResult& result : results_of_) {
    std::string cases;
    // The part of the suite's name before its first "-", so that the same test of two DLLs stays
    // apart: the case Sign.Twice of win32-e2e_tests gets the class win32.Sign and the name Twice.
    // A case without a dot takes the whole suite's name as its class.
    const std::string prefix = result.suite.substr(0, result.suite.find('-')) + ".";
    for (const Case& one : result.report.cases) {
      const std::size_t dot = one.name.find('.');
      const std::string classname =
          prefix + (dot == std::string::npos ? result.suite : one.name.substr(0, dot));
      cases += Testcase(classname, dot == std::string::npos ? one.name : one.name.substr(dot + 1),
                        one.verdict, one.why, one.details);
    }
    // A failure that belongs to no case, such as a crash or a time-out, gets a case named Program.
    // Without it the suite would count a failure that none of its cases shows.
    if (!result.why.empty()) {
      cases += Testcase(prefix + result.suite, "Program", "failed",
                        result.label + " failed: " + result.why, {});
    }
    const int count = static_cast<int>(result.report.cases.size()) + (result.why.empty() ? 0 : 1);
    suites += Suite(result.suite, count, result.failed(), result.report.skipped,
                    result.outcome.milliseconds, properties, cases);
    tests += count;
    failures += result.failed();
    skipped += result.report.skipped;
  }
  const std::string run_case = Testcase("run-tests", "TheWholeRun", verdict_kind,
                                        verdict_kind == "passed" ? "" : verdict, {});
  const int run_failures = verdict_kind == "failed" ? 1 : 0;
  const int run_skipped = verdict_kind == "skipped" ? 1 : 0;
  const std::string run_suite =
      Suite("run-tests", 1, run_failures, run_skipped, 0, properties, run_case);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" +
         XmlEscaped("SigTestIntegrator " + version_ + " test kit") + "\" tests=\"" +
         std::to_string(tests + 1) + "\" failures=\"" + std::to_string(failures + run_failures) +
         "\" errors=\"0\" skipped=\"" + std::to_string(skipped + run_skipped) + "\">\n" +
         run_suite + suites + "</testsuites>\n";
}

// Writes the run's summary and JUnit XML and publishes its folder under its
// final name; of an interrupted run, which proves nothing, only the summary,
// in its unfinished folder.
int Run::Finish(int code, const std::string& verdict, const std::string& verdict_kind) {
  std::string problem;
  // The JUnit XML is written first and the summary second, so if the former fails, summary.txt
  // still says that the run has not ended. For an interrupted run the first half is true at once
  // and no XML is written.
  const bool written = (interrupted_ || WriteFile(Join(run_folder_, "junit.xml"),
                                                  Junit(verdict, verdict_kind), &problem)) &&
                       WriteFile(Join(run_folder_, "summary.txt"), summary_, &problem);
  if (!written) {
    Print("run-tests: the run's results cannot be written: " + problem);
    // Results that cannot be kept make the run fail, even where every case passed; the same holds
    // below when the folder cannot be renamed.
    return kExitFailed;
  }
  if (interrupted_) {
    Print("run-tests: not published: this run's results stay, unfinished, in " +
          Quoted(Shown(run_folder_)));
    return code;
  }
  // A rename within the results folder, so the final name appears with its contents complete. The
  // flags are 0, so an existing folder of that name is not replaced and the call fails instead.
  if (MoveFileExW(FileSystemPath(run_folder_).c_str(), FileSystemPath(final_folder_).c_str(), 0) ==
      FALSE) {
    Print("run-tests: the run's results cannot be published as " + Quoted(Shown(final_folder_)) +
          ": " + Reason(GetLastError()) + "; they stay in " + Quoted(Shown(run_folder_)));
    return kExitFailed;
  }
  Print("run-tests: results in " + Quoted(Shown(final_folder_)));
  return code;
}

int Run::Main(int argc, wchar_t** argv) {
  std::string release_argument;
  for (int i = 1; i < argc; ++i) {
    std::string argument = Utf8(argv[i]);
    // A second argument also ends here, because release_argument is filled by then. This return
    // and the two Refuse returns below leave no results folder behind.
    if (argument == "/?" || argument == "-h" || argument == "--help" || !release_argument.empty()) {
      Print("usage: run-tests.exe [RELEASE-FOLDER]   (see the kit's README.txt)");
      return kExitRefused;
    }
    // "D:\Release\" on a command line reads as D:\Release" (the backslash
    // quotes the closing quote); no path has a quote in it.
    if (!argument.empty() && argument.back() == '"') argument.pop_back();
    release_argument = argument;
  }
  kit_ = Parent(Parent(FullPath(testing::ThisProgramPath())));
  std::string problem;
  if (!ReadKit(&problem)) return Refuse(problem);
  release_ = FullPath(release_argument.empty() ? Join(Join(kit_, ".."), default_release_)
                                               : release_argument);
  while (release_.size() > 3 && release_.back() == '\\') release_.pop_back();
  const std::string results = testing::Environment(L"SIGTEST_RESULTS");
  results_ = FullPath(results.empty() ? Join(kit_, "results") : results);
  while (results_.size() > 3 && results_.back() == '\\') results_.pop_back();
  // From here on there is a folder to publish, so a refusal goes through Finish instead of being
  // returned directly. Refuse is called as Finish's argument and so runs first, which puts its
  // lines into the summary that Finish writes.
  if (!MakeRunFolder(&problem)) return Refuse(problem);
  if (!IsFolder(release_) || !IsFile(Join(release_, "SHA256SUMS"))) {
    const std::string why = "no release at " + Quoted(Shown(release_)) +
                            ": give the unpacked release folder (" + default_release_ + ")";
    return Finish(Refuse(why), why, "failed");
  }

  Say("run-tests: SigTestIntegrator " + version_ + " tests, of the release in " +
      Quoted(Shown(release_)));
  Say("run-tests: the kit in " + Quoted(Shown(kit_)) + ", of commit " + kit_commit_ + " (tree " +
      kit_tree_ + ")");
  Say("run-tests: results in " + Quoted(Shown(final_folder_)) + " once the run has ended");
  // Settings from the environment that shorten or change a run are repeated in the summary, so
  // that a reader can see why its counts differ from another run's.
  for (const wchar_t* name :
       {L"SIGTEST_BITNESSES", L"SIGTEST_SOAK_ROUNDS", L"GTEST_FILTER", L"GTEST_TOTAL_SHARDS",
        L"GTEST_SHARD_INDEX", L"SIGTEST_AS_STANDARD_USER", L"SIGTEST_TIME_LIMIT"}) {
    if (const std::string value = testing::Environment(name); !value.empty()) {
      Say("run-tests: " + Utf8(name) + "=" + value);
    }
  }
  // GoogleTest's switches that would change which cases run, or how often,
  // with no program saying so.
  for (const std::wstring& entry : EnvironmentEntries()) {
    if (GoogleTestSwitch(EntryName(entry)) != SwitchKind::kRefused) continue;
    const std::string why =
        Utf8(entry) + " would change which of the programs' cases run, or how often: the kit " +
        "runs every case once (unset it; GTEST_FILTER and GoogleTest's shard variables shorten "
        "a run, which then ends incomplete)";
    return Finish(Refuse(why), why, "failed");
  }
  if (const std::string limit = testing::Environment(L"SIGTEST_TIME_LIMIT"); !limit.empty()) {
    for (const char c : limit) {
      // The number is built digit by digit, with 0 as the sign of a bad one: "90" gives 9, then
      // 90. A character that is no digit, a zero at the start and a ninth digit each give 0, and
      // the run is refused.
      limit_override_ = c >= '0' && c <= '9' && limit_override_ < 10'000'000
                            ? limit_override_ * 10 + static_cast<DWORD>(c - '0')
                            : 0;
      if (limit_override_ == 0) break;
    }
    if (limit_override_ == 0) {
      const std::string why = "SIGTEST_TIME_LIMIT=" + limit + " is no whole number of seconds";
      return Finish(Refuse(why), why, "failed");
    }
  }

  // The kit and the release, as their sums say they are.
  const Verified kit_files = VerifySums(kit_);
  // Both lists are kept after the check: this one serves CheckPair and gives the DLLs' sums
  // further down.
  const Verified release_files = VerifySums(release_);
  for (const auto& [what, verified] :
       {std::pair{"the kit", &kit_files}, std::pair{"the release", &release_files}}) {
    if (!verified->problem.empty()) {
      const std::string why =
          std::string(what) + " is not as its SHA256SUMS says: " + verified->problem;
      return Finish(Refuse(why), why, "failed");
    }
    Say("run-tests: " + std::string(what) + ": every one of its " +
        std::to_string(verified->files.size()) + " files matches its SHA256SUMS");
  }
  // Comes after VerifySums because it looks names up in the list that VerifySums made, and reads a
  // BUILDINFO.txt and an SBOM of the release.
  if (const std::string why = CheckPair(release_files); !why.empty()) {
    return Finish(Refuse(why), why, "failed");
  }
  Say("run-tests: the release is of commit " + release_commit_ + " (tree " + release_tree_ +
      "), and its DLLs are those that the kit was built with");
  if (!RemoveEarlierRuns(&problem)) return Finish(Refuse(problem), problem, "failed");

  machine_ = LearnMachine(AskWindows());
  std::string runs;
  for (std::size_t i = 0; i < kDllCount; ++i) {
    if (machine_.runs[i]) runs += std::string(runs.empty() ? "" : ", ") + kDlls[i].folder;
  }
  Say("run-tests: this Windows is " + ProcessorName(machine_.native) + " (from " +
      machine_.learnt_from + "), and runs the DLLs " + runs);

  // The DLLs to test: those this machine runs, or those SIGTEST_BITNESSES names.
  const std::string asked = testing::Environment(L"SIGTEST_BITNESSES");
  bool chosen[kDllCount] = {};
  for (std::size_t start = 0; start < asked.size();) {
    std::size_t end = asked.find_first_of(" ,;", start);
    if (end == std::string::npos) end = asked.size();
    // Names are parted by spaces, commas or semicolons: "win32, arm64" gives win32, an empty piece
    // that is passed over, and arm64. The comparison is exact, so WIN32 is refused as unknown.
    const std::string name = asked.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    bool known = false;
    for (std::size_t i = 0; i < kDllCount; ++i) {
      if (name == kDlls[i].folder) known = chosen[i] = true;
    }
    if (!known) {
      const std::string why =
          "SIGTEST_BITNESSES names " + name + ": the DLLs are win32, win64 and arm64";
      return Finish(Refuse(why), why, "failed");
    }
  }
  for (std::size_t i = 0; i < kDllCount; ++i) {
    // Facts are gathered for each DLL, tested or not, because the summary and the JUnit XML name
    // them all. A header that names another processor is a warning here, not a refusal.
    DllFacts& dll = dlls_[i];
    const std::string name = std::string(kDlls[i].folder) + "\\" + kDllName;
    dll.sha256 = ListedSum(release_files, name);
    dll.path = Join(release_, name);
    dll.version = VersionOf(dll.path);
    dll.built_for = BuiltFor(dll.path);
    Say("run-tests: " + std::string(kDlls[i].folder) + " DLL " + Quoted(Shown(dll.path)) +
        ", version " + dll.version + ", SHA-256 " + dll.sha256 +
        (dll.built_for == kDlls[i].processor
             ? ""
             : ", WARNING: built for " + dll.built_for + ", not " + kDlls[i].processor));
    // SIGTEST_BITNESSES replaces the machine's own choice and does not add to it. Where win32 and
    // win64 run and it names win64, win32 is noted as left out and the run can end no better than
    // INCOMPLETE. A DLL that this machine does not run is tried all the same, with a warning.
    tested_[i] = asked.empty() ? machine_.runs[i] : chosen[i];
    if (!tested_[i] && machine_.runs[i]) {
      left_out_.push_back(std::string(kDlls[i].folder) + ", by SIGTEST_BITNESSES=" + asked);
    } else if (tested_[i] && !machine_.runs[i]) {
      Say("run-tests: WARNING: " + std::string(kDlls[i].folder) +
          " is not for this Windows, and SIGTEST_BITNESSES names it");
    }
  }

  // Made before the handler that sets it and before the first program, whose wait uses it. It is
  // of the kind that stays set: a Ctrl+C during the listing of a program's cases also ends the run
  // of that program which follows.
  g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
  const std::string soak_rounds = testing::Environment(L"SIGTEST_SOAK_ROUNDS");
  for (const ProgramKind& program : kPrograms) {
    std::size_t dll = 0;
    while (std::string(kDlls[dll].folder) != program.folder) ++dll;
    if (!tested_[dll] || interrupted_) continue;
    const std::string folder = Join(kit_, program.folder);
    const std::string suite = std::string(program.folder) + "-" + program.name;
    const std::string summary = Join(Join(run_folder_, "programs"), suite + ".summary");
    std::vector<std::string> arguments = {"--dll", Shown(dlls_[dll].path), "--summary",
                                          Shown(summary)};
    if (std::string(program.name) == "arm64_tests") {
      arguments.insert(arguments.end(), {"--tool", Shown(Join(folder, "stand_in_tool.exe"))});
    } else if (std::string(program.name) == "soak" && !soak_rounds.empty()) {
      arguments.push_back(soak_rounds);
    }
    RunProgram(std::string(program.folder) + "\\" + program.name, suite,
               Join(folder, std::string(program.name) + ".exe"), arguments, summary,
               program.limit_seconds, program.lists_its_cases);
  }
  for (std::size_t i = 0; i < kDllCount; ++i) {
    // A DLL for another machine is mentioned and no more: it goes into neither not_run_ nor
    // left_out_, so a run on a machine that cannot run it may still end as PASSED.
    if (machine_.runs[i] || tested_[i] || dlls_[i].path.empty()) continue;
    Say(std::string("run-tests: ") + kDlls[i].folder + " is for " +
        (kDlls[i].machine == kMachineArm64 ? "Windows on ARM" : "64-bit Windows") +
        ", which this Windows is not: not run");
  }
  if (!interrupted_) RunJvmCheck();
  // Only after the last program: from here on nothing waits for the event, so Ctrl+C gets its
  // usual effect back and ends the runner.
  SetConsoleCtrlHandler(OnControl, FALSE);

  int passed = 0;
  int failed = 0;
  int skipped = 0;
  int programs_failed = 0;
  bool rights = false;
  for (const ProgramResult& result : results_of_) {
    passed += result.report.passed;
    failed += result.failed();
    skipped += result.report.skipped;
    programs_failed += result.passed() ? 0 : 1;
    for (const Case& one : result.report.cases) {
      // One case that was skipped for want of rights is enough for the advice below.
      rights = rights || (one.verdict == "skipped" && one.code == testing::kSkipNeedsElevation);
    }
  }
  Say("run-tests: " + std::to_string(passed) + " cases passed, " + std::to_string(failed) +
      " failed, " + std::to_string(skipped) + " skipped, of " + std::to_string(results_of_.size()) +
      " programs run, " + std::to_string(programs_failed) + " of them failed");
  if (skipped != 0) {
    Say("run-tests: WARNING: " + std::to_string(skipped) +
        " cases were skipped: they did not run and prove nothing; each is listed above with its "
        "reason");
  }
  if (rights) {
    Say("run-tests: WARNING: " + testing::SkipMark(testing::kSkipNeedsElevation) +
        "cases that write under " + testing::ElevatedRootNames() +
        " were skipped for want of rights: run this from a Command Prompt opened as administrator "
        "to run them");
  }
  std::string not_run;
  for (const std::string& name : not_run_) not_run += " " + name;
  if (!not_run.empty()) Say("run-tests: WARNING: not run:" + not_run);
  for (const std::string& what : left_out_) Say("run-tests: WARNING: left out: " + what);

  // The verdicts go from the gravest down, and the first that holds is taken. An interrupted run
  // comes first because its counts are of a part only, and failures come before INCOMPLETE, so
  // that exit code 3 means that nothing failed.
  if (interrupted_) {
    const std::string verdict = "INTERRUPTED: the run was stopped before its end";
    Say("run-tests: " + verdict);
    return Finish(kExitFailed, verdict, "failed");
  }
  if (failed != 0 || programs_failed != 0) {
    Say("run-tests: FAILED");
    return Finish(kExitFailed, "FAILED", "failed");
  }
  if (skipped != 0 || !not_run_.empty() || !left_out_.empty()) {
    const std::string verdict = "INCOMPLETE: nothing failed, but not everything ran (exit code " +
                                std::to_string(kExitIncomplete) + ")";
    Say("run-tests: " + verdict);
    // The JUnit case has a single message, so what is missing is joined into it; the summary has
    // the same facts in lines of their own above.
    std::string what = verdict;
    if (!not_run.empty()) what += "; not run:" + not_run;
    for (const std::string& left_out : left_out_) what += "; left out: " + left_out;
    if (skipped != 0) what += "; " + std::to_string(skipped) + " cases skipped";
    return Finish(kExitIncomplete, what, "skipped");
  }
  Say("run-tests: PASSED: every case of every program of every DLL for this machine ran and "
      "passed, with the full soak");
  return Finish(kExitPassed, "PASSED", "passed");
}

}  // namespace
}  // namespace sigtest::kit

int wmain(int argc, wchar_t** argv) {
  // No error box of Windows for this program or those it starts, which
  // inherit the mode: a crash ends the program, and the run goes on.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  sigtest::kit::Run run;
  const int code = run.Main(argc, argv);
  // The run ended, with a verdict: run-tests.cmd's mark of it, where it asks.
  if (const std::string mark = sigtest::testing::Environment(L"SIGTEST_ENDED_MARK");
      !mark.empty()) {
    // Opening with CREATE_ALWAYS makes the file, and it is left empty: that it exists is the
    // message. It comes after Main and whatever its code, so a runner that died on the way leaves
    // no new mark. If it cannot be made, the exit code stays as it was.
    const sigtest::kit::Handle file(CreateFileW(sigtest::testing::FileSystemPath(mark).c_str(),
                                                GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  return code;
}
