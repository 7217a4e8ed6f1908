// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// The one seam between the library's logic and the operating system.
//
// Everything the library asks of Windows goes through `System`: the registry,
// the system's message texts and message box, the window manager, and time.
// The logic above this header never includes <windows.h>, so it builds and is
// unit-tested on any platform against a fake; the DLL hands it `Win32System`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sigtest::platform {

// A Win32 status code as the registry functions return it (0 is success).
using Status = std::int32_t;
inline constexpr Status kSuccess = 0;

// Opaque handles: an HKEY and an HWND.
using KeyHandle = void*;
using WindowHandle = void*;

// A predefined registry key, by the number of its handle (HKEY_CURRENT_USER
// is 0x80000001): registry/roots.h names the ones the library writes under.
enum class RegistryRoot : std::uint32_t {};

// Registry value types, with the numbers Windows gives them.
enum class ValueType : std::uint32_t {
  kText = 1,    // REG_SZ
  kNumber = 4,  // REG_DWORD
};

struct WindowCreator {
  std::uint32_t process;
  std::uint32_t thread;
};

struct WindowState {
  // The user can see it and reach it: it is shown (WS_VISIBLE), has some
  // size, and is neither fully transparent nor click-through.
  bool shown;
  bool enabled;
};

// Called once per top-level window by ForEachTopLevelWindow; returning false
// stops the enumeration early.
using WindowVisitor = bool (*)(WindowHandle window, void* context);

class System {
 public:
  System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Opens an existing key of the 32-bit registry view (where a 32-bit program
  // finds it on 64-bit Windows) with the set-value right alone; never creates
  // one.
  [[nodiscard]] virtual Status OpenKeyToSetValue(RegistryRoot root, const char* sub_key,
                                                 KeyHandle* key) = 0;
  [[nodiscard]] virtual Status SetValue(KeyHandle key, const char* value_name, ValueType type,
                                        const std::uint8_t* bytes, std::uint32_t size) = 0;
  virtual void CloseKey(KeyHandle key) = 0;

  // The system's text for a status code, newly allocated, or nullptr when the
  // system has none. Every non-null result goes back through FreeDescription.
  [[nodiscard]] virtual char* DescribeStatus(Status status) = 0;
  virtual void FreeDescription(char* text) = 0;

  // A modal box with no owner window, an OK button and the information icon;
  // returns once the user has dismissed it.
  virtual void ShowInformation(const char* text, const char* caption) = 0;

  // The first top-level window with this title (compared as the window
  // manager compares titles, without regard to case), of any class, shown or
  // hidden, below `after` in z-order (from the top when `after` is nullptr),
  // or nullptr: none is left there, or `after` is no longer a window.
  [[nodiscard]] virtual WindowHandle FindTopLevelWindow(const char* title, WindowHandle after) = 0;
  [[nodiscard]] virtual WindowHandle OwnerOf(WindowHandle window) = 0;
  // The ids of the process and the thread that made the window; both 0 for a
  // window that is gone.
  [[nodiscard]] virtual WindowCreator CreatorOf(WindowHandle window) = 0;
  // Whether the user can see and reach the window, and whether it is enabled
  // (a modal box disables its owner while it is up). A window that is gone is
  // not shown.
  [[nodiscard]] virtual WindowState StateOf(WindowHandle window) = 0;
  // Every top-level window, shown or hidden, in z-order from the top.
  virtual void ForEachTopLevelWindow(WindowVisitor visitor, void* context) = 0;
  // Posts WM_CLOSE to the window's queue, as a click on its close box queues
  // input, and returns at once: the window handles it once, when its thread
  // is ready. A window of the calling thread, whose queue is not read while
  // the call runs, handles it before this returns. False when nothing was
  // queued (the window is gone, or its queue is full).
  [[nodiscard]] virtual bool PostClose(WindowHandle window) = 0;

  // Memory for one call's bookkeeping, or nullptr when none can be had; every
  // non-null result goes back through Free.
  [[nodiscard]] virtual void* Allocate(std::size_t bytes) = 0;
  virtual void Free(void* memory) = 0;

  [[nodiscard]] virtual std::uint64_t MonotonicMilliseconds() = 0;
  virtual void SleepMilliseconds(std::uint32_t milliseconds) = 0;

 protected:
  ~System() = default;
};

}  // namespace sigtest::platform
