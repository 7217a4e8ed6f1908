// A fake operating system behind the `System` seam, for the native tests.
//
// The registry side records every call and can refuse the open or the write
// with any status. The window side models top-level windows in z-order, each
// with a title, an owner and a way of answering WM_CLOSE, including a tool
// that asks its user a question and one that reopens its window; time passes
// only when the library sleeps. Every call is written to `log` in order.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"

namespace sigtest::testing {

class FakeSystem final : public platform::System {
 public:
  using Status = platform::Status;
  using WindowHandle = platform::WindowHandle;

  // ----------------------------------------------------------- registry
  struct Write {
    platform::RegistryRoot root;
    std::string sub_key;
    std::string value_name;
    platform::ValueType type;
    std::vector<std::uint8_t> bytes;
  };

  Status open_status = platform::kSuccess;
  Status set_status = platform::kSuccess;
  // nullptr: the system has no text for the status.
  const char* description = "The parameter is incorrect.\r\n";

  std::vector<std::string> log;
  std::vector<Write> writes;
  struct Box {
    std::string text;
    std::string caption;
  };
  std::vector<Box> boxes;
  int keys_open = 0;  // opened and not yet closed
  std::vector<std::string> misuse;

  Status OpenKeyToSetValue(platform::RegistryRoot root, const char* sub_key,
                           platform::KeyHandle* key) override {
    log.push_back("open " + RootName(root) + "\\" + sub_key);
    if (open_status != platform::kSuccess) {
      *key = nullptr;
      return open_status;
    }
    ++keys_open;
    auto* state = new KeyState{root, sub_key};
    *key = state;
    return platform::kSuccess;
  }

  Status SetValue(platform::KeyHandle key, const char* value_name, platform::ValueType type,
                  const std::uint8_t* bytes, std::uint32_t size) override {
    log.push_back(std::string("set ") + value_name);
    if (key == nullptr) misuse.emplace_back("SetValue on no key");
    if (set_status != platform::kSuccess) return set_status;
    const auto* state = static_cast<const KeyState*>(key);
    writes.push_back({state->root, state->sub_key, value_name, type,
                      std::vector<std::uint8_t>(bytes, bytes + size)});
    return platform::kSuccess;
  }

  void CloseKey(platform::KeyHandle key) override {
    log.emplace_back("close key");
    if (key == nullptr) {
      misuse.emplace_back("CloseKey of no key");
      return;
    }
    --keys_open;
    delete static_cast<KeyState*>(key);
  }

  char* DescribeStatus(Status status) override {
    log.push_back("describe " + std::to_string(status));
    if (description == nullptr) return nullptr;
    const std::size_t size = std::strlen(description) + 1;
    auto* text = new char[size];
    std::memcpy(text, description, size);
    live_descriptions_.insert(text);
    return text;
  }

  void FreeDescription(char* text) override {
    log.emplace_back("free description");
    if (live_descriptions_.erase(text) == 0) {
      misuse.emplace_back("FreeDescription of a text not handed out");
      return;
    }
    delete[] text;
  }

  [[nodiscard]] std::size_t descriptions_out() const { return live_descriptions_.size(); }

  void ShowInformation(const char* text, const char* caption) override {
    log.push_back(std::string("box ") + caption);
    boxes.push_back({text, caption});
  }

  // ----------------------------------------------------------- windows
  enum class Answer {
    kClose,       // destroyed while handling WM_CLOSE
    kIgnore,      // never goes away
    kCloseLater,  // destroyed `delay_ms` after its first WM_CLOSE
    // Raises a question on top, titled as itself and owned by it ("<name>
    // question"). WM_CLOSE cancels the question, and the window stays; else
    // its user answers OK `delay_ms` later (0: never), and the window closes.
    kAsk,
    // Destroyed while handling WM_CLOSE, and a window like it opens on top.
    kReplace,
    // A question box: WM_CLOSE cancels it, and what it asked is not done.
    kQuestion,
  };
  struct Window {
    std::string name;
    std::string title;
    WindowHandle owner = nullptr;
    Answer answer = Answer::kClose;
    std::uint64_t delay_ms = 0;
  };

  // Adds a top-level window below those already there; returns its handle.
  WindowHandle AddWindow(const Window& window) {
    windows_.push_back({NewHandle(), window, false, 0});
    return windows_.back().handle;
  }
  // Adds a top-level window above all others, as a newly shown one is.
  WindowHandle AddWindowOnTop(const Window& window) {
    windows_.insert(windows_.begin(), {NewHandle(), window, false, 0});
    return windows_.front().handle;
  }

  [[nodiscard]] bool Exists(WindowHandle handle) const { return Find(handle) != nullptr; }
  [[nodiscard]] std::uint64_t now() const { return now_ms_; }
  // Every WM_CLOSE sent, by window name, in order.
  std::vector<std::string> closes;
  // The names of the windows that were sent WM_CLOSE more than once.
  [[nodiscard]] std::vector<std::string> asked_again() const {
    std::vector<std::string> names;
    for (const auto& [handle, asked] : asks_) {
      if (asked.count > 1) names.push_back(asked.name);
    }
    return names;
  }
  // Once a caller has sent this many requests it is looping: every window
  // goes, so that the test ends and shows the requests.
  static constexpr std::size_t kRunawayCloses = 10'000;
  int owner_lookups_of_null = 0;
  int sleeps = 0;

  WindowHandle FindTopLevelWindow(const char* title, WindowHandle after) override {
    Settle();
    auto entry = windows_.begin();
    if (after != nullptr) {
      while (entry != windows_.end() && entry->handle != after) ++entry;
      if (entry == windows_.end()) return nullptr;  // as for a stale handle
      ++entry;
    }
    for (; entry != windows_.end(); ++entry) {
      if (SameTitle(entry->window.title, title)) return entry->handle;
    }
    return nullptr;
  }

  WindowHandle OwnerOf(WindowHandle window) override {
    if (window == nullptr) ++owner_lookups_of_null;
    const Entry* entry = Find(window);
    return entry != nullptr ? entry->window.owner : nullptr;
  }

  void ForEachTopLevelWindow(platform::WindowVisitor visitor, void* context) override {
    log.emplace_back("enumerate");
    std::vector<WindowHandle> snapshot;
    for (const Entry& entry : windows_) snapshot.push_back(entry.handle);
    for (WindowHandle handle : snapshot) {
      if (!visitor(handle, context)) break;
    }
  }

  void SendClose(WindowHandle window) override {
    Entry* entry = Find(window);
    closes.push_back(entry != nullptr ? entry->window.name : "(gone)");
    log.push_back("close " + closes.back());
    if (entry == nullptr) return;
    Asked& asked = asks_[window];
    asked.name = entry->window.name;
    ++asked.count;
    if (closes.size() >= kRunawayCloses) {
      windows_.clear();
      return;
    }
    switch (entry->window.answer) {
      case Answer::kClose:
        Destroy(window);
        break;
      case Answer::kIgnore:
        break;
      case Answer::kCloseLater:
        if (!entry->closing) {
          entry->closing = true;
          entry->close_at = now_ms_ + entry->window.delay_ms;
        }
        break;
      case Answer::kAsk:
        Ask(window);
        break;
      case Answer::kReplace: {
        const Window like = entry->window;
        Destroy(window);
        AddWindowOnTop(like);
        break;
      }
      case Answer::kQuestion: {
        if (Entry* asking = Find(entry->window.owner)) asking->closing = false;
        cancelled_questions.push_back(asked.name);
        Destroy(window);
        break;
      }
    }
  }
  // The questions that a WM_CLOSE cancelled, by name.
  std::vector<std::string> cancelled_questions;

  std::uint64_t MonotonicMilliseconds() override { return now_ms_; }

  void SleepMilliseconds(std::uint32_t milliseconds) override {
    ++sleeps;
    now_ms_ += milliseconds + extra_sleep_ms;
  }
  // Added to every sleep, as a coarse system timer would.
  std::uint32_t extra_sleep_ms = 0;

  ~FakeSystem() {
    for (char* text : live_descriptions_) delete[] text;
  }

 private:
  struct KeyState {
    platform::RegistryRoot root;
    std::string sub_key;
  };
  struct Entry {
    WindowHandle handle;
    Window window;
    bool closing;
    std::uint64_t close_at;
  };
  struct Asked {
    std::string name;
    int count = 0;
  };

  WindowHandle NewHandle() {
    return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(++last_id_));
  }

  // The question a kAsk window raises in answer to WM_CLOSE; the window
  // closes once its user answers OK.
  void Ask(WindowHandle asking) {
    Entry* entry = Find(asking);
    const Window window = entry->window;
    if (window.delay_ms != 0) {
      entry->closing = true;
      entry->close_at = now_ms_ + window.delay_ms;
    }
    AddWindowOnTop({.name = window.name + " question",
                    .title = window.title,
                    .owner = asking,
                    .answer = Answer::kQuestion});
  }

  // Window titles compare without regard to (ASCII) case, as on Windows.
  static bool SameTitle(const std::string& a, const char* b) {
    const std::size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
      const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }

  static std::string RootName(platform::RegistryRoot root) {
    switch (root) {
      case platform::RegistryRoot::kClassesRoot:
        return "HKCR";
      case platform::RegistryRoot::kCurrentUser:
        return "HKCU";
      case platform::RegistryRoot::kLocalMachine:
        return "HKLM";
    }
    return "?";
  }

  const Entry* Find(WindowHandle handle) const {
    for (const Entry& entry : windows_) {
      if (entry.handle == handle) return &entry;
    }
    return nullptr;
  }
  Entry* Find(WindowHandle handle) {
    return const_cast<Entry*>(static_cast<const FakeSystem*>(this)->Find(handle));
  }

  // Destroying a window destroys the windows it owns, as Windows does.
  void Destroy(WindowHandle handle) {
    std::vector<WindowHandle> owned;
    for (const Entry& entry : windows_) {
      if (entry.window.owner == handle) owned.push_back(entry.handle);
    }
    for (WindowHandle child : owned) Destroy(child);
    std::erase_if(windows_, [&](const Entry& entry) { return entry.handle == handle; });
  }

  void Settle() {
    std::vector<WindowHandle> due;
    for (const Entry& entry : windows_) {
      if (entry.closing && entry.close_at <= now_ms_) due.push_back(entry.handle);
    }
    for (WindowHandle handle : due) Destroy(handle);
  }

  std::vector<Entry> windows_;
  std::map<WindowHandle, Asked> asks_;
  std::set<char*> live_descriptions_;
  int last_id_ = 0;
  std::uint64_t now_ms_ = 1000;
};

}  // namespace sigtest::testing
