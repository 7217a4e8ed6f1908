// Runs overrun_probe.dll's Copied in child processes of its own: a text that
// fits returns its sum, and one that writes over the stack guard must end
// the child with STATUS_STACK_BUFFER_OVERRUN, the stack guard's fast fail.
//   overrun_check.exe DLL            checks both, exits 0 when they are so
//   overrun_check.exe DLL LENGTH     the child: calls Copied with LENGTH bytes
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned kFits = 16;
constexpr unsigned kOverruns = 64;

// Windows ends a process that fails fast at once; Wine raises the failure as
// an exception, which ends the child here with the same code.
LONG CALLBACK EndOnAFastFail(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode == STATUS_STACK_BUFFER_OVERRUN)
    ExitProcess(STATUS_STACK_BUFFER_OVERRUN);
  return EXCEPTION_CONTINUE_SEARCH;
}

int Child(const wchar_t* dll, unsigned length) {
  AddVectoredExceptionHandler(1, EndOnAFastFail);
  const HMODULE module = LoadLibraryW(dll);
  if (module == nullptr) return 2;
  using Copied = unsigned (*)(const char*, unsigned);
  const auto copied =
      reinterpret_cast<Copied>(reinterpret_cast<void*>(GetProcAddress(module, "Copied")));
  if (copied == nullptr) return 3;
  const std::string text(length, 'a');
  return copied(text.data(), length) == kFits * 'a' ? 0 : 4;
}

DWORD RunChild(const wchar_t* dll, unsigned length) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line =
      L"\"" + std::wstring(self) + L"\" \"" + dll + L"\" " + std::to_wstring(length);
  std::vector<wchar_t> command(line.begin(), line.end());
  command.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return 1;
  // A child that the overrun crashed otherwise may hang in a debugger.
  if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
    TerminateProcess(process.hProcess, WAIT_TIMEOUT);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3) return Child(argv[1], static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10)));
  if (argc != 2) {
    std::fprintf(stderr, "usage: overrun_check.exe DLL [LENGTH]\n");
    return 2;
  }
  const DWORD fits = RunChild(argv[1], kFits);
  const DWORD overruns = RunChild(argv[1], kOverruns);
  std::printf("%u bytes: exit code %#lx (0 expected); %u bytes: exit code %#lx (%#lx expected)\n",
              kFits, static_cast<unsigned long>(fits), kOverruns,
              static_cast<unsigned long>(overruns),
              static_cast<unsigned long>(STATUS_STACK_BUFFER_OVERRUN));
  return fits == 0 && overruns == static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN) ? 0 : 1;
}
