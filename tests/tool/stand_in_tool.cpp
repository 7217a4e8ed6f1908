// A stand-in for the signal-test tool, for the tests and the demo.
//
// By default: a hidden owner window that owns a top-level window titled
// "Signal Test" and an "Options" dialog. Each WM_CLOSE a window receives is
// appended to the log as "close <role> <window handle>"; the program exits
// once all of its windows are gone.
//
//   --log PATH          where to append the log (required)
//   --ready NAME        a named event to set once the windows exist
//   --title TEXT        the titled window's title (default "Signal Test")
//   --class NAME        the titled window's class (default "StandInToolWindow")
//   --no-owner          the titled window has no owner and owns the dialog
//   --child             the titled window is a child inside a "Host" window
//   --stranger          also a "Stranger" window owned by another hidden owner
//   --viewer            also a second titled window, "viewer", of the same owner
//   --ignore-close      every window ignores WM_CLOSE
//   --refuse ROLE       the window of this role ignores WM_CLOSE (repeatable)
//   --close-delay MS    every window closes MS milliseconds after WM_CLOSE
//   --ask-on-close      the titled window answers WM_CLOSE as many programs do:
//                       it posts itself a message, then asks "Save changes?"
//                       in a modal OK/Cancel box captioned with its own title
//                       and owned by it. OK destroys the titled window; the
//                       log gets "question answered OK", "question answered
//                       Cancel" (what WM_CLOSE to the box gives too) or
//                       "question torn down" (the box destroyed unanswered)
//   --ask-in-close      the same question, asked inside the WM_CLOSE handler
//   --unowned-question  the question's box has no owner
//   --reopen-on-close   the titled window answers WM_CLOSE by opening a new
//                       one like it, then closing
//   --dialog            the tool is one modal dialog (class #32770) with no
//                       owner, titled as the titled window, that WM_CLOSE ends
//   --owner-asks        once the titled window's question is answered OK, the
//                       hidden owner asks "Save the project before quitting?"
//                       in a modal OK/Cancel box of its own, captioned as the
//                       titled window: OK ends the program. Logged as "owner
//                       question answered OK", "... Cancel" or "... torn down"
//   --ask-from-owner    the titled window answers WM_CLOSE by disabling itself
//                       and having the hidden owner ask that question in a
//                       modeless dialog (class #32770) captioned as the
//                       titled window, which leaves the owner enabled; Cancel
//                       enables the titled window again, and a WM_CLOSE to the
//                       dialog is logged as "owner question closed"
//   --busy MS           the titled window starts disabled, at work, with an
//                       untitled "progress" window that it owns; after MS
//                       milliseconds (0: never) the work is done: the progress
//                       window goes, the titled window is enabled, and the log
//                       gets "work done"
//   --titled-progress   the progress window is titled as the titled window
//   --palette           also a "palette" window titled as the titled window,
//                       owned by it
//   --hang-on-close     the titled window stops answering in its WM_CLOSE
//                       handler
//   --launcher          no tool: a launcher's "Editor" window and its "Find"
//                       window, which it owns
//   --owned-by HANDLE   the titled window is owned by this window (of another
//                       program, in hexadecimal) and owns the dialog
//   --saving-on-close MS  the titled window answers WM_CLOSE by opening an
//                       untitled "saving" window owned by its owner, then
//                       destroying itself; the saving window ends itself MS
//                       milliseconds later ("saving done"), or is logged as
//                       "saving torn down" if it is destroyed before
//   --late-window       the titled window, asked to close, closes, but first a
//                       "Results" window ("late") opens under its owner, as a
//                       tool still opening its windows would; "late torn down"
//                       if it is destroyed unasked
//   --owner-asks-when-main-goes MS  once the titled window has gone, the
//                       hidden owner asks "Save the project before quitting?"
//                       (as --owner-asks) MS milliseconds later (0: at once,
//                       posted)
//   --owner-disables-first  with the above, the owner disables itself at once,
//                       as a box on its way up does, before it asks
//   --results           also a "Results" window ("results") of the owner, below
//                       the titled window
//   --single-instance   also a hidden, unowned window titled as the titled
//                       window ("single"), as a tool that finds itself by it has
//   --hide ROLE         the window of this role hides itself on WM_CLOSE
//                       (repeatable)
//   --busy-when-palette-goes MS  once the palette has gone, the titled window
//                       is disabled, at work, for MS milliseconds ("work done")
//   --helpers N         also N hidden helper windows ("helper") of the owner
//   --dialog-thread     the dialog is made by a second thread of the tool
//   --helper-thread     also a hidden window ("helper") of the titled
//                       window's, made by a second thread: it does not go with
//                       the titled window
//   --quit-with-main    the program ends once the titled window has gone, its
//                       hidden owner with it, as many programs do
//   --busy-at-start MS  the main thread is busy for MS milliseconds once the
//                       windows exist (after --ready is set), before it takes
//                       any message; then the log gets "start-up done"
//   --start-hidden      the titled window is hidden from the start, as a tool
//                       that sits in the tray has it
//   --hide-and-save MS  the titled window answers WM_CLOSE by hiding at once,
//                       saving for MS milliseconds ("saved"), then destroying
//                       itself
//   --glow              also three shown windows ("glow") owned by the titled
//                       window that no user can see or reach: a layered one
//                       fully transparent, a layered click-through one, and
//                       one of no size; they ignore WM_CLOSE and go with it
//   --tooltips N        also N hidden windows ("tooltip") owned by the titled
//                       window, of its thread
//   --engine-asks       the titled window answers WM_CLOSE by starting its
//                       engine, a second process (this program, with
//                       --engine-for), which asks "Save the measurement data?"
//                       in a modal OK/Cancel box owned by the titled window and
//                       captioned as it. OK ends the engine with code 1, and
//                       the titled window destroys itself ("engine done");
//                       Cancel with code 2, and it stays ("engine cancelled")
//   --wizard            the tool is one modal property sheet with one page and
//                       no owner, titled as the titled window. WM_CLOSE to it
//                       is logged as "close main" and cancels it; the page
//                       first asks "Cancel the run?" in a modal OK/Cancel box
//                       owned by the sheet and captioned as it, logged as
//                       "cancel question answered OK" (the program ends),
//                       "... Cancel" (it stays) or "... torn down"; a second
//                       question is logged as "cancel question asked again"
//   --engine-modeless   with --engine-asks, the engine asks in a modeless
//                       dialog (class #32770) instead, which leaves the titled
//                       window enabled; WM_CLOSE to it is a Cancel
//   --engine-for HANDLE the engine of the titled window HANDLE (hexadecimal):
//                       logs "engine question answered OK", "... Cancel" or
//                       "... torn down", and "engine question closed" for each
//                       WM_CLOSE its question gets
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <prsht.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/windows_text.h"
#include "tool_control/tool_control.h"

namespace {

struct Options {
  std::string log;
  std::string ready;
  std::string title = sigtest::tool_control::kToolWindowTitle;
  std::string window_class = "StandInToolWindow";
  bool no_owner = false;
  bool child = false;
  bool stranger = false;
  bool viewer = false;
  bool ignore_close = false;
  std::vector<std::string> refusing_roles;
  UINT close_delay_ms = 0;
  bool ask_on_close = false;
  bool ask_in_close = false;
  bool unowned_question = false;
  bool reopen_on_close = false;
  bool dialog = false;
  bool owner_asks = false;
  bool ask_from_owner = false;
  bool busy = false;
  UINT busy_ms = 0;
  bool titled_progress = false;
  bool palette = false;
  bool hang_on_close = false;
  bool launcher = false;
  HWND owned_by = nullptr;
  bool saving_on_close = false;
  UINT saving_ms = 0;
  bool late_window = false;
  bool owner_asks_when_main_goes = false;
  UINT owner_asks_after_ms = 0;
  bool owner_disables_first = false;
  bool results = false;
  bool single_instance = false;
  std::vector<std::string> hiding_roles;
  bool busy_when_palette_goes = false;
  UINT busy_after_palette_ms = 0;
  int helpers = 0;
  bool dialog_thread = false;
  bool helper_thread = false;
  bool quit_with_main = false;
  UINT busy_at_start_ms = 0;
  bool start_hidden = false;
  bool hide_and_save = false;
  UINT save_ms = 0;
  bool glow = false;
  int tooltips = 0;
  bool engine_asks = false;
  bool wizard = false;
  bool engine_modeless = false;
  HWND engine_for = nullptr;
};

constexpr UINT kAskMessage = WM_APP + 1;
constexpr UINT kOwnerAskMessage = WM_APP + 2;
// Posted by a dialog to itself as it starts: its manager shows it before the
// dialog reads a posted message, so the tool is ready once it is seen.
constexpr UINT kShownMessage = WM_APP + 3;
constexpr UINT_PTR kCloseTimer = 1;
constexpr UINT_PTR kWorkTimer = 2;
constexpr UINT_PTR kSavingTimer = 3;
constexpr UINT_PTR kOwnerAskTimer = 4;
constexpr UINT_PTR kSaveTimer = 5;
constexpr UINT_PTR kEngineTimer = 6;
// The engine's exit codes: the user's answer to its question.
constexpr DWORD kEngineSaved = 1;
constexpr DWORD kEngineCancelled = 2;

Options g_options;  // this program's settings, fixed once parsed
// The windows of all of its threads: the program ends when the last has gone.
LONG g_windows_alive = 0;
DWORD g_main_thread = 0;
HWND g_progress = nullptr;  // with --busy, while the work goes on
bool g_saving_done = false;
HANDLE g_engine = nullptr;  // with --engine-asks, while the engine runs

void Log(const std::string& line) {
  const HANDLE file = CreateFileW(sigtest::testing::FileSystemPath(g_options.log).c_str(),
                                  FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

const char* RoleOf(HWND window) {
  return reinterpret_cast<const char*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

bool Listed(const std::vector<std::string>& roles, const char* role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// A glow follows its owner and ignores WM_CLOSE, as the borders that draw a
// window's shadow do.
bool Refuses(const char* role) {
  return g_options.ignore_close || Listed(g_options.refusing_roles, role) ||
         std::strcmp(role, "glow") == 0;
}

HWND Make(const char* window_class, const char* title, const char* role, DWORD style,
          HWND owner_or_parent, DWORD extended_style = 0, int size = 200) {
  const HWND window =
      CreateWindowExA(extended_style, window_class, title, style, 10, 10, size + size / 2, size,
                      owner_or_parent, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window != nullptr) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(role));
  return window;
}

// The titled window's answer to WM_CLOSE with --reopen-on-close.
void Reopen(HWND window) {
  char window_class[64] = {};
  GetClassNameA(window, window_class, sizeof window_class);
  Make(window_class, g_options.title.c_str(), RoleOf(window), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
       GetWindow(window, GW_OWNER));
  DestroyWindow(window);
}

// Asks `text` in a modal OK/Cancel box captioned as the titled window and
// owned by `owner`, and logs the answer as "<who> answered OK", "... Cancel"
// or "... torn down" (the box destroyed unanswered).
int AskUser(HWND owner, const char* text, const std::string& who) {
  const int answer =
      MessageBoxA(owner, text, g_options.title.c_str(), MB_OKCANCEL | MB_ICONQUESTION);
  switch (answer) {
    case IDOK:
      Log(who + " answered OK\n");
      break;
    case IDCANCEL:
      Log(who + " answered Cancel\n");
      break;
    case 0:
      Log(who + " torn down\n");
      break;
    default:
      Log(who + " answered " + std::to_string(answer) + "\n");
      break;
  }
  return answer;
}

// What the hidden owner does with the answer to its own question: OK ends
// the program; anything else enables the titled window again.
void OwnerAnswered(HWND owner, bool ok) {
  if (ok) {
    DestroyWindow(owner);
    return;
  }
  EnableWindow(owner, TRUE);
  const HWND main = FindWindowExA(nullptr, nullptr, g_options.window_class.c_str(), nullptr);
  if (main != nullptr) EnableWindow(main, TRUE);
}

// A dialog template with no controls; the caption is set once it is up.
const DLGTEMPLATE* EmptyDialog() {
  struct alignas(4) Template {
    DLGTEMPLATE dialog;
    WORD menu, window_class, title;
  };
  static const Template dialog{
      {WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME, 0, 0, 10, 10, 200, 100},
      0,
      0,
      0};
  return &dialog.dialog;
}

// The hidden owner's modeless question with --ask-from-owner.
INT_PTR CALLBACK OwnerQuestionProc(HWND dialog, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowTextA(dialog, g_options.title.c_str());
      return TRUE;
    case WM_CLOSE:
    case WM_COMMAND: {
      const HWND owner = GetWindow(dialog, GW_OWNER);
      const bool ok = message == WM_COMMAND && LOWORD(wparam) == IDOK;
      Log(message == WM_CLOSE ? "owner question closed\n"
          : ok                ? "owner question answered OK\n"
                              : "owner question answered Cancel\n");
      DestroyWindow(dialog);
      OwnerAnswered(owner, ok);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// The hidden owner's own question, with --owner-asks in a modal box, with
// --ask-from-owner in a modeless dialog.
void OwnerAsksAboutQuitting(HWND owner) {
  if (g_options.ask_from_owner) {
    CreateDialogIndirectParamA(GetModuleHandleA(nullptr), EmptyDialog(), owner, OwnerQuestionProc,
                               0);
    return;
  }
  OwnerAnswered(owner,
                AskUser(owner, "Save the project before quitting?", "owner question") == IDOK);
}

// The titled window's question with --ask-on-close or --ask-in-close. OK
// closes the titled window, and so what it owns; its owner is left for
// whoever closes the tool, unless it asks about quitting itself.
void AskAboutClosing(HWND window) {
  const HWND owner = GetWindow(window, GW_OWNER);
  if (AskUser(g_options.unowned_question ? nullptr : window, "Save changes?", "question") != IDOK) {
    return;
  }
  DestroyWindow(window);
  if (g_options.owner_asks && owner != nullptr) PostMessageA(owner, kOwnerAskMessage, 0, 0);
}

constexpr DWORD kTopLevel = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
constexpr char kHelperClass[] = "StandInToolHelper";

// The titled window's engine with --engine-asks: this program once more,
// with --engine-for the titled window, watched by a timer until it ends.
void StartEngine(HWND main) {
  if (g_engine != nullptr) return;
  wchar_t program[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
  char handle[32];
  std::snprintf(handle, sizeof handle, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(main)));
  std::wstring command = L"\"" + std::wstring(program) + L"\" --log \"" +
                         sigtest::testing::Wide(g_options.log) + L"\" --engine-for " +
                         sigtest::testing::Wide(handle) +
                         (g_options.engine_modeless ? L" --engine-modeless" : L"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process) == FALSE) {
    Log("engine not started\n");
    return;
  }
  CloseHandle(process.hThread);
  g_engine = process.hProcess;
  SetTimer(main, kEngineTimer, 10, nullptr);
}

// The engine ended: its code is the user's answer.
void EngineEnded(HWND main) {
  DWORD code = 0;
  GetExitCodeProcess(g_engine, &code);
  CloseHandle(g_engine);
  g_engine = nullptr;
  if (code == kEngineSaved) {
    Log("engine done\n");
    DestroyWindow(main);
  } else {
    Log("engine cancelled\n");
  }
}

// What a window's going sets off: the hidden owner asking about quitting, the
// titled window at work, a window torn down before its time.
void Gone(HWND window, const char* role) {
  if (role == nullptr) return;
  if (std::strcmp(role, "saving") == 0 && !g_saving_done) Log("saving torn down\n");
  if (std::strcmp(role, "late") == 0) Log("late torn down\n");
  const HWND owner = GetWindow(window, GW_OWNER);
  if (std::strcmp(role, "main") == 0 && g_options.owner_asks_when_main_goes && owner != nullptr) {
    if (g_options.owner_disables_first) EnableWindow(owner, FALSE);
    if (g_options.owner_asks_after_ms == 0) {
      PostMessageA(owner, kOwnerAskMessage, 0, 0);
    } else {
      SetTimer(owner, kOwnerAskTimer, g_options.owner_asks_after_ms, nullptr);
    }
  }
  if (std::strcmp(role, "main") == 0 && g_options.quit_with_main) {
    PostThreadMessageA(g_main_thread, WM_QUIT, 0, 0);
  }
  if (std::strcmp(role, "palette") == 0 && g_options.busy_when_palette_goes && owner != nullptr) {
    EnableWindow(owner, FALSE);
    SetTimer(owner, kWorkTimer, g_options.busy_after_palette_ms, nullptr);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      InterlockedIncrement(&g_windows_alive);
      return 0;
    case WM_CLOSE: {
      const char* role = RoleOf(window);
      char handle[32];
      std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(window));
      Log(std::string("close ") + role + " " + handle + "\n");
      if (Refuses(role)) return 0;
      if (Listed(g_options.hiding_roles, role)) {
        ShowWindow(window, SW_HIDE);
        return 0;
      }
      const bool titled = std::strcmp(role, "main") == 0;
      if (titled && g_options.hide_and_save) {
        ShowWindow(window, SW_HIDE);
        SetTimer(window, kSaveTimer, g_options.save_ms, nullptr);
        return 0;
      }
      if (titled && g_options.engine_asks) {
        StartEngine(window);
        return 0;
      }
      if (titled && g_options.saving_on_close) {
        const HWND saving =
            Make(kHelperClass, "", "saving", kTopLevel, GetWindow(window, GW_OWNER));
        SetTimer(saving, kSavingTimer, g_options.saving_ms, nullptr);
        DestroyWindow(window);
        return 0;
      }
      if (titled && g_options.late_window) {
        Make(kHelperClass, "Results", "late", kTopLevel, GetWindow(window, GW_OWNER));
        DestroyWindow(window);
        return 0;
      }
      if (titled && g_options.ask_on_close) {
        PostMessageA(window, kAskMessage, 0, 0);
        return 0;
      }
      if (titled && g_options.ask_in_close) {
        AskAboutClosing(window);
        return 0;
      }
      if (titled && g_options.reopen_on_close) {
        Reopen(window);
        return 0;
      }
      if (titled && g_options.ask_from_owner) {
        EnableWindow(window, FALSE);
        PostMessageA(GetWindow(window, GW_OWNER), kOwnerAskMessage, 0, 0);
        return 0;
      }
      if (titled && g_options.hang_on_close) {
        Sleep(INFINITE);
        return 0;
      }
      if (g_options.close_delay_ms != 0) {
        SetTimer(window, kCloseTimer, g_options.close_delay_ms, nullptr);
        return 0;
      }
      DestroyWindow(window);
      return 0;
    }
    case WM_TIMER:
      if (wparam == kEngineTimer) {
        if (g_engine != nullptr && WaitForSingleObject(g_engine, 0) == WAIT_OBJECT_0) {
          KillTimer(window, wparam);
          EngineEnded(window);
        }
        return 0;
      }
      KillTimer(window, wparam);
      if (wparam == kSaveTimer) {
        Log("saved\n");
        DestroyWindow(window);
        return 0;
      }
      if (wparam == kSavingTimer) {
        g_saving_done = true;
        Log("saving done\n");
        DestroyWindow(window);
        return 0;
      }
      if (wparam == kOwnerAskTimer) {
        OwnerAsksAboutQuitting(window);
        return 0;
      }
      if (wparam == kWorkTimer) {
        if (g_progress != nullptr) DestroyWindow(g_progress);
        g_progress = nullptr;
        EnableWindow(window, TRUE);
        Log("work done\n");
        return 0;
      }
      DestroyWindow(window);
      return 0;
    case kAskMessage:
      AskAboutClosing(window);
      return 0;
    case kOwnerAskMessage:
      OwnerAsksAboutQuitting(window);
      return 0;
    case WM_DESTROY:
      Gone(window, RoleOf(window));
      if (GetCurrentThreadId() != g_main_thread)
        PostQuitMessage(0);  // a second thread's one window
      if (InterlockedDecrement(&g_windows_alive) == 0) {
        PostThreadMessageA(g_main_thread, WM_QUIT, 0, 0);
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void SignalReady() {
  if (g_options.ready.empty()) return;
  const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, g_options.ready.c_str());
  if (ready != nullptr) {
    SetEvent(ready);
    CloseHandle(ready);
  }
}

// The --dialog tool: WM_CLOSE is logged, then left to the dialog manager,
// which turns it into IDCANCEL.
INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>("main"));
      SetWindowTextA(dialog, g_options.title.c_str());
      PostMessageA(dialog, kShownMessage, 0, 0);
      return TRUE;
    case kShownMessage:
      SignalReady();
      return TRUE;
    case WM_CLOSE: {
      char handle[32];
      std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(dialog));
      Log(std::string("close main ") + handle + "\n");
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDCANCEL && !Refuses("main")) EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

// The --wizard tool's sheet, subclassed to log each WM_CLOSE it takes.
WNDPROC g_sheet_proc = nullptr;
int g_cancel_questions = 0;

LRESULT CALLBACK SheetProc(HWND sheet, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    char handle[32];
    std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(sheet));
    Log(std::string("close main ") + handle + "\n");
  }
  return CallWindowProcA(g_sheet_proc, sheet, message, wparam, lparam);
}

// A property sheet's page: a child dialog with no controls.
const DLGTEMPLATE* EmptyPage() {
  struct alignas(4) Template {
    DLGTEMPLATE dialog;
    WORD menu, window_class, title;
  };
  static const Template page{{WS_CHILD | DS_CONTROL, 0, 0, 0, 0, 200, 100}, 0, 0, 0};
  return &page.dialog;
}

// The page asks before the run is cancelled; OK lets the sheet end.
INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM /*wparam*/, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      const HWND sheet = GetParent(page);
      g_sheet_proc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrA(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SheetProc)));
      PostMessageA(page, kShownMessage, 0, 0);
      return TRUE;
    }
    case kShownMessage:
      SignalReady();
      return TRUE;
    case WM_NOTIFY:
      if (reinterpret_cast<const NMHDR*>(lparam)->code == static_cast<UINT>(PSN_QUERYCANCEL)) {
        if (++g_cancel_questions > 1) Log("cancel question asked again\n");
        const bool cancel = AskUser(GetParent(page), "Cancel the run?", "cancel question") == IDOK;
        SetWindowLongPtrA(page, DWLP_MSGRESULT, cancel ? FALSE : TRUE);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

int RunWizard() {
  InitCommonControls();
  PROPSHEETPAGEA page{};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_DLGINDIRECT;
  page.hInstance = GetModuleHandleA(nullptr);
  page.pResource = EmptyPage();
  page.pfnDlgProc = PageProc;
  PROPSHEETHEADERA sheet{};
  sheet.dwSize = sizeof sheet;
  sheet.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  sheet.hInstance = GetModuleHandleA(nullptr);
  sheet.pszCaption = g_options.title.c_str();
  sheet.nPages = 1;
  sheet.ppsp = &page;
  return PropertySheetA(&sheet) == -1 ? 4 : 0;
}

int RunDialog() {
  const INT_PTR result =
      DialogBoxIndirectParamA(GetModuleHandleA(nullptr), EmptyDialog(), nullptr, DialogProc, 0);
  return result == -1 ? 4 : 0;
}

bool Register(const char* name) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = name;
  return RegisterClassA(&window_class) != 0;
}

bool Parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--log" && has_value) {
      g_options.log = argv[++i];
    } else if (arg == "--ready" && has_value) {
      g_options.ready = argv[++i];
    } else if (arg == "--title" && has_value) {
      g_options.title = argv[++i];
    } else if (arg == "--class" && has_value) {
      g_options.window_class = argv[++i];
    } else if (arg == "--close-delay" && has_value) {
      g_options.close_delay_ms = static_cast<UINT>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--no-owner") {
      g_options.no_owner = true;
    } else if (arg == "--child") {
      g_options.child = true;
    } else if (arg == "--stranger") {
      g_options.stranger = true;
    } else if (arg == "--viewer") {
      g_options.viewer = true;
    } else if (arg == "--ignore-close") {
      g_options.ignore_close = true;
    } else if (arg == "--refuse" && has_value) {
      g_options.refusing_roles.emplace_back(argv[++i]);
    } else if (arg == "--ask-on-close") {
      g_options.ask_on_close = true;
    } else if (arg == "--ask-in-close") {
      g_options.ask_in_close = true;
    } else if (arg == "--unowned-question") {
      g_options.unowned_question = true;
    } else if (arg == "--dialog") {
      g_options.dialog = true;
    } else if (arg == "--reopen-on-close") {
      g_options.reopen_on_close = true;
    } else if (arg == "--owner-asks") {
      g_options.owner_asks = true;
    } else if (arg == "--ask-from-owner") {
      g_options.ask_from_owner = true;
    } else if (arg == "--busy" && has_value) {
      g_options.busy = true;
      g_options.busy_ms = static_cast<UINT>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--titled-progress") {
      g_options.titled_progress = true;
    } else if (arg == "--palette") {
      g_options.palette = true;
    } else if (arg == "--hang-on-close") {
      g_options.hang_on_close = true;
    } else if (arg == "--launcher") {
      g_options.launcher = true;
    } else if (arg == "--saving-on-close" && has_value) {
      g_options.saving_on_close = true;
      g_options.saving_ms = static_cast<UINT>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--late-window") {
      g_options.late_window = true;
    } else if (arg == "--owner-asks-when-main-goes" && has_value) {
      g_options.owner_asks_when_main_goes = true;
      g_options.owner_asks_after_ms = static_cast<UINT>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--owner-disables-first") {
      g_options.owner_disables_first = true;
    } else if (arg == "--results") {
      g_options.results = true;
    } else if (arg == "--single-instance") {
      g_options.single_instance = true;
    } else if (arg == "--hide" && has_value) {
      g_options.hiding_roles.emplace_back(argv[++i]);
    } else if (arg == "--busy-when-palette-goes" && has_value) {
      g_options.busy_when_palette_goes = true;
      g_options.busy_after_palette_ms = static_cast<UINT>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--helpers" && has_value) {
      g_options.helpers = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (arg == "--dialog-thread") {
      g_options.dialog_thread = true;
    } else if (arg == "--quit-with-main") {
      g_options.quit_with_main = true;
    } else if (arg == "--helper-thread") {
      g_options.helper_thread = true;
    } else if (arg == "--busy-at-start" && has_value) {
      g_options.busy_at_start_ms = static_cast<UINT>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--start-hidden") {
      g_options.start_hidden = true;
    } else if (arg == "--hide-and-save" && has_value) {
      g_options.hide_and_save = true;
      g_options.save_ms = static_cast<UINT>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--glow") {
      g_options.glow = true;
    } else if (arg == "--tooltips" && has_value) {
      g_options.tooltips = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (arg == "--wizard") {
      g_options.wizard = true;
    } else if (arg == "--engine-asks") {
      g_options.engine_asks = true;
    } else if (arg == "--engine-modeless") {
      g_options.engine_modeless = true;
    } else if (arg == "--engine-for" && has_value) {
      g_options.engine_for = reinterpret_cast<HWND>(
          static_cast<std::uintptr_t>(std::strtoull(argv[++i], nullptr, 16)));
    } else if (arg == "--owned-by" && has_value) {
      g_options.owned_by = reinterpret_cast<HWND>(
          static_cast<std::uintptr_t>(std::strtoull(argv[++i], nullptr, 16)));
    } else {
      return false;
    }
  }
  return !g_options.log.empty();
}

}  // namespace

// Runs the thread's messages until WM_QUIT, and gives back its code.
WPARAM PumpMessages() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return message.wParam;
}

// Its arguments are read wide, as UTF-8: the log's path may be any path.
// A window made by a thread of its own, which runs until the window has gone.
struct OnThread {
  const char* title;
  const char* role;
  DWORD style;
  HWND owner;
  HANDLE made;
};

DWORD WINAPI MakeAndRun(void* context) {
  auto* what = static_cast<OnThread*>(context);
  Make(kHelperClass, what->title, what->role, what->style, what->owner);
  SetEvent(what->made);
  PumpMessages();
  return 0;
}

void MakeOnThread(const char* title, const char* role, DWORD style, HWND owner) {
  static OnThread what[2];
  static int made = 0;
  OnThread& next = what[made++ % 2];
  next = {title, role, style, owner, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  const HANDLE thread = CreateThread(nullptr, 0, MakeAndRun, &next, 0, nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(next.made, 10'000);
  CloseHandle(thread);
}

// The engine logs each WM_CLOSE that its thread takes, posted or sent: its
// one window is its question.
LRESULT CALLBACK TakenMessage(int code, WPARAM wparam, LPARAM lparam) {
  const auto* message = reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && message->message == WM_CLOSE) {
    Log("engine question closed\n");
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK SentMessage(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && reinterpret_cast<const CWPSTRUCT*>(lparam)->message == WM_CLOSE) {
    Log("engine question closed\n");
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Ends the engine once the window it works for has gone (the tool ended
// unanswered).
DWORD WINAPI WatchTheTool(void*) {
  while (IsWindow(g_options.engine_for)) Sleep(50);
  ExitProcess(3);
}

// The engine's modeless question with --engine-modeless; WM_CLOSE cancels it.
INT_PTR CALLBACK EngineQuestionProc(HWND dialog, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowTextA(dialog, g_options.title.c_str());
      return TRUE;
    case WM_CLOSE:
    case WM_COMMAND: {
      const bool ok = message == WM_COMMAND && LOWORD(wparam) == IDOK;
      Log(ok ? "engine question answered OK\n" : "engine question answered Cancel\n");
      DestroyWindow(dialog);
      PostQuitMessage(static_cast<int>(ok ? kEngineSaved : kEngineCancelled));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

int RunEngine() {
  SetWindowsHookExA(WH_GETMESSAGE, TakenMessage, nullptr, GetCurrentThreadId());
  SetWindowsHookExA(WH_CALLWNDPROC, SentMessage, nullptr, GetCurrentThreadId());
  const HANDLE watch = CreateThread(nullptr, 0, WatchTheTool, nullptr, 0, nullptr);
  if (watch != nullptr) CloseHandle(watch);
  if (!g_options.engine_modeless) {
    const int answer =
        AskUser(g_options.engine_for, "Save the measurement data?", "engine question");
    return static_cast<int>(answer == IDOK ? kEngineSaved : kEngineCancelled);
  }
  if (CreateDialogIndirectParamA(GetModuleHandleA(nullptr), EmptyDialog(), g_options.engine_for,
                                 EngineQuestionProc, 0) == nullptr) {
    return 4;
  }
  return static_cast<int>(PumpMessages());
}

int wmain(int argc, wchar_t** argv) {
  sigtest::testing::Utf8Arguments arguments(argc, argv);
  if (!Parse(*arguments.argc(), arguments.argv())) return 2;
  if (g_options.dialog) return RunDialog();
  if (g_options.wizard) return RunWizard();
  if (g_options.engine_for != nullptr) return RunEngine();
  g_main_thread = GetCurrentThreadId();
  if (!Register(kHelperClass) || !Register(g_options.window_class.c_str())) return 3;

  const char* title = g_options.title.c_str();
  HWND main = nullptr;
  // Hidden and unowned, below everything the tool shows.
  if (g_options.single_instance) Make(kHelperClass, title, "single", WS_OVERLAPPED, nullptr);
  if (g_options.launcher) {
    const HWND editor = Make(kHelperClass, "Editor", "editor", kTopLevel, nullptr);
    Make(kHelperClass, "Find", "find", kTopLevel, editor);
  } else if (g_options.owned_by != nullptr) {
    main = Make(g_options.window_class.c_str(), title, "main", kTopLevel, g_options.owned_by);
    Make(kHelperClass, "Options", "dialog", kTopLevel, main);
  } else if (g_options.child) {
    const HWND host = Make(kHelperClass, "Host", "host", kTopLevel, nullptr);
    Make(g_options.window_class.c_str(), title, "main", WS_CHILD | WS_VISIBLE, host);
  } else if (g_options.no_owner) {
    main = Make(g_options.window_class.c_str(), title, "main", kTopLevel, nullptr);
    Make(kHelperClass, "Options", "dialog", kTopLevel, main);
  } else {
    const HWND owner = Make(kHelperClass, "Stand-in owner", "owner", WS_OVERLAPPED, nullptr);
    for (int i = 0; i < g_options.helpers; ++i) {
      Make(kHelperClass, "", "helper", WS_OVERLAPPED, owner);
    }
    // Each window opens above the last: the viewer lies below the main window.
    if (g_options.viewer) Make(kHelperClass, title, "viewer", kTopLevel, owner);
    if (g_options.results) Make(kHelperClass, "Results", "results", kTopLevel, owner);
    main = Make(g_options.window_class.c_str(), title, "main",
                g_options.start_hidden ? WS_OVERLAPPEDWINDOW : kTopLevel, owner);
    if (g_options.dialog_thread) {
      MakeOnThread("Options", "dialog", kTopLevel, owner);
    } else {
      Make(kHelperClass, "Options", "dialog", kTopLevel, owner);
    }
  }
  if (main != nullptr && g_options.helper_thread) {
    MakeOnThread("", "helper", WS_OVERLAPPED, main);
  }
  if (main != nullptr && g_options.palette) Make(kHelperClass, title, "palette", kTopLevel, main);
  if (main != nullptr && g_options.glow) {
    constexpr DWORD kPopup = WS_POPUP | WS_VISIBLE;
    const HWND faded = Make(kHelperClass, "", "glow", kPopup, main, WS_EX_LAYERED);
    SetLayeredWindowAttributes(faded, 0, 0, LWA_ALPHA);
    const HWND through =
        Make(kHelperClass, "", "glow", kPopup, main, WS_EX_LAYERED | WS_EX_TRANSPARENT);
    SetLayeredWindowAttributes(through, 0, 128, LWA_ALPHA);
    Make(kHelperClass, "", "glow", kPopup, main, 0, 0);
  }
  for (int i = 0; main != nullptr && i < g_options.tooltips; ++i) {
    Make(kHelperClass, "", "tooltip", WS_POPUP, main);
  }
  if (main != nullptr && g_options.busy) {
    g_progress =
        Make(kHelperClass, g_options.titled_progress ? title : "", "progress", kTopLevel, main);
    EnableWindow(main, FALSE);
    if (g_options.busy_ms != 0) SetTimer(main, kWorkTimer, g_options.busy_ms, nullptr);
  }
  if (g_options.stranger) {
    const HWND other = Make(kHelperClass, "Other owner", "other owner", WS_OVERLAPPED, nullptr);
    Make(kHelperClass, "Stranger", "stranger", kTopLevel, other);
  }

  SignalReady();
  if (g_options.busy_at_start_ms != 0) {
    Sleep(g_options.busy_at_start_ms);
    Log("start-up done\n");
  }

  PumpMessages();
  return 0;
}
