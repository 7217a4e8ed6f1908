// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "platform/win32_system.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/predefined_key.h"

namespace sigtest::platform {
namespace {

struct VisitorCall {
  WindowVisitor visitor;
  void* context;
};

BOOL CALLBACK VisitTopLevelWindow(HWND window, LPARAM lparam) {
  const auto* call = reinterpret_cast<const VisitorCall*>(lparam);
  return call->visitor(window, call->context) ? TRUE : FALSE;
}

}  // namespace

// Both DLLs write the 32-bit registry view, where the 32-bit DLL always has
// and where a 32-bit tool reads: on 64-bit Windows a 64-bit process would
// otherwise reach the 64-bit HKLM\Software and HKCR\CLSID. Keys that both
// views share are the same either way; 32-bit Windows ignores the flag.
Status Win32System::OpenKeyToSetValue(RegistryRoot root, const char* sub_key, KeyHandle* key) {
  HKEY opened = nullptr;
  const LONG status =
      RegOpenKeyExA(PredefinedKey(root), sub_key, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &opened);
  *key = opened;
  return static_cast<Status>(status);
}

Status Win32System::SetValue(KeyHandle key, const char* value_name, ValueType type,
                             const std::uint8_t* bytes, std::uint32_t size) {
  return static_cast<Status>(
      RegSetValueExA(static_cast<HKEY>(key), value_name, 0, static_cast<DWORD>(type), bytes, size));
}

void Win32System::CloseKey(KeyHandle key) { RegCloseKey(static_cast<HKEY>(key)); }

char* Win32System::DescribeStatus(Status status) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (length == 0 && text != nullptr) {
    LocalFree(text);
    text = nullptr;
  }
  return text;
}

void Win32System::FreeDescription(char* text) { LocalFree(text); }

void Win32System::ShowInformation(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION);
}

WindowHandle Win32System::FindTopLevelWindow(const char* title, WindowHandle after) {
  return FindWindowExA(nullptr, static_cast<HWND>(after), nullptr, title);
}

WindowHandle Win32System::OwnerOf(WindowHandle window) {
  return GetWindow(static_cast<HWND>(window), GW_OWNER);
}

WindowCreator Win32System::CreatorOf(WindowHandle window) {
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(static_cast<HWND>(window), &process);
  return thread != 0 ? WindowCreator{process, thread} : WindowCreator{0, 0};
}

// A top-level window is shown when it has WS_VISIBLE, and enabled when it
// lacks WS_DISABLED: one read of the style for both. A window that is gone
// reads as 0: not shown. A shown window that no user can see or reach (a glow
// or shadow border, a drag image, an overlay) is not shown either: one that
// is click-through (layered and transparent to the mouse), fully transparent,
// or of no size.
WindowState Win32System::StateOf(WindowHandle window) {
  const auto hwnd = static_cast<HWND>(window);
  const auto style = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE));
  const bool enabled = (style & WS_DISABLED) == 0;
  if ((style & WS_VISIBLE) == 0) return {false, enabled};
  const auto extended = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_EXSTYLE));
  if ((extended & WS_EX_LAYERED) != 0) {
    if ((extended & WS_EX_TRANSPARENT) != 0) return {false, enabled};
    BYTE alpha = 255;
    DWORD flags = 0;
    if (GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &flags) != 0 &&
        (flags & LWA_ALPHA) != 0 && alpha == 0) {
      return {false, enabled};
    }
  }
  RECT rect{};
  const bool sized =
      GetWindowRect(hwnd, &rect) != 0 && rect.right > rect.left && rect.bottom > rect.top;
  return {sized, enabled};
}

void Win32System::ForEachTopLevelWindow(WindowVisitor visitor, void* context) {
  VisitorCall call{visitor, context};
  EnumWindows(VisitTopLevelWindow, reinterpret_cast<LPARAM>(&call));
}

// A window of the calling thread would find its request only once the call
// has returned and the thread reads its queue again: it is handed the request
// at once instead, as the thread would when it next reads its queue.
bool Win32System::PostClose(WindowHandle window) {
  const auto hwnd = static_cast<HWND>(window);
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
    SendMessageA(hwnd, WM_CLOSE, 0, 0);
    return true;
  }
  return PostMessageA(hwnd, WM_CLOSE, 0, 0) != 0;
}

void* Win32System::Allocate(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void Win32System::Free(void* memory) { HeapFree(GetProcessHeap(), 0, memory); }

std::uint64_t Win32System::MonotonicMilliseconds() { return GetTickCount64(); }

void Win32System::SleepMilliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace sigtest::platform
