// A stand-in for the signal-test tool, for the tests and the demo.
//
// By default: a hidden owner window that owns a top-level window titled
// "Signal Test" and an "Options" dialog. Each WM_CLOSE a window receives is
// appended to the log as "close <role>"; the program exits once all of its
// windows are gone.
//
//   --log PATH          where to append the log (required)
//   --ready NAME        a named event to set once the windows exist
//   --title TEXT        the titled window's title (default "Signal Test")
//   --class NAME        the titled window's class (default "StandInToolWindow")
//   --no-owner          the titled window has no owner and owns the dialog
//   --child             the titled window is a child inside a "Host" window
//   --stranger          also a "Stranger" window owned by another hidden owner
//   --ignore-close      every window ignores WM_CLOSE
//   --close-delay MS    every window closes MS milliseconds after WM_CLOSE
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
  std::string log;
  std::string ready;
  std::string title = "Signal Test";
  std::string window_class = "StandInToolWindow";
  bool no_owner = false;
  bool child = false;
  bool stranger = false;
  bool ignore_close = false;
  UINT close_delay_ms = 0;
};

Options g_options;  // this program's settings, fixed once parsed
int g_windows_alive = 0;

void Log(const char* role) {
  const HANDLE file =
      CreateFileA(g_options.log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string line = std::string("close ") + role + "\n";
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      ++g_windows_alive;
      return 0;
    case WM_CLOSE: {
      Log(reinterpret_cast<const char*>(GetWindowLongPtrA(window, GWLP_USERDATA)));
      if (g_options.ignore_close) return 0;
      if (g_options.close_delay_ms != 0) {
        SetTimer(window, 1, g_options.close_delay_ms, nullptr);
        return 0;
      }
      DestroyWindow(window);
      return 0;
    }
    case WM_TIMER:
      KillTimer(window, 1);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (--g_windows_alive == 0) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

HWND Make(const char* window_class, const char* title, const char* role, DWORD style,
          HWND owner_or_parent) {
  const HWND window = CreateWindowExA(0, window_class, title, style, 10, 10, 300, 200,
                                      owner_or_parent, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window != nullptr) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(role));
  return window;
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
    } else if (arg == "--ignore-close") {
      g_options.ignore_close = true;
    } else {
      return false;
    }
  }
  return !g_options.log.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!Parse(argc, argv)) return 2;
  constexpr char kHelperClass[] = "StandInToolHelper";
  if (!Register(kHelperClass) || !Register(g_options.window_class.c_str())) return 3;

  const char* title = g_options.title.c_str();
  constexpr DWORD kTopLevel = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  if (g_options.child) {
    const HWND host = Make(kHelperClass, "Host", "host", kTopLevel, nullptr);
    Make(g_options.window_class.c_str(), title, "main", WS_CHILD | WS_VISIBLE, host);
  } else if (g_options.no_owner) {
    const HWND main = Make(g_options.window_class.c_str(), title, "main", kTopLevel, nullptr);
    Make(kHelperClass, "Options", "dialog", kTopLevel, main);
  } else {
    const HWND owner = Make(kHelperClass, "Stand-in owner", "owner", WS_OVERLAPPED, nullptr);
    Make(g_options.window_class.c_str(), title, "main", kTopLevel, owner);
    Make(kHelperClass, "Options", "dialog", kTopLevel, owner);
  }
  if (g_options.stranger) {
    const HWND other = Make(kHelperClass, "Other owner", "other owner", WS_OVERLAPPED, nullptr);
    Make(kHelperClass, "Stranger", "stranger", kTopLevel, other);
  }

  if (!g_options.ready.empty()) {
    const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, g_options.ready.c_str());
    if (ready != nullptr) {
      SetEvent(ready);
      CloseHandle(ready);
    }
  }

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
