// A fake operating system behind the `System` seam: the one model of Windows
// for the native tests and, behind a lock, for the JVM tests' stand-in.
//
// The registry side records every call and can refuse the open or the write
// with any status; with keys made beforehand, only those open, each with
// statuses of its own, and each keeps the values written to it. The window side models top-level
// windows in z-order, each with a title, an owner, a process and thread, shown or hidden, enabled
// or not, and a way of answering WM_CLOSE: closing at once or later, refusing, asking its user a
// question (modal or modeless, after the request or inside it), opening a "saving" window,
// hiding, working, hanging, having its owner ask; destroying a window takes the windows of its
// thread that it owns with it, as Windows does. Time passes only when the library sleeps or a
// window handles a request, and a test can script what happens when. Every call is written to
// `log` in order, and with `keep_history` every request keeps the desktop as it stood.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/root_rows.h"
#include "tool_control/tool_control.h"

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
  // nullptr: the system has no text for the status; nor has it for one of
  // `first_undescribed_status` or more.
  const char* description = "The parameter is incorrect.\r\n";
  Status first_undescribed_status = std::numeric_limits<Status>::max();
  // False: calls go unrecorded in `log`, `writes` and the requests' times,
  // for a caller that makes millions of them.
  bool recording = true;

  struct Value {
    platform::ValueType type;
    std::vector<std::uint8_t> bytes;
  };
  // True: only keys made beforehand exist, none until one is made.
  bool only_made_keys = false;
  // A key that exists; a non-zero status refuses its open or every write.
  void MakeKey(platform::RegistryRoot root, const std::string& sub_key,
               Status open = platform::kSuccess, Status write = platform::kSuccess) {
    keys_[{root, sub_key}] = {open, write, {}};
  }
  [[nodiscard]] const Value* FindValue(platform::RegistryRoot root, const std::string& sub_key,
                                       const std::string& name) const {
    const auto key = keys_.find({root, sub_key});
    if (key == keys_.end()) return nullptr;
    const auto value = key->second.values.find(name);
    return value != key->second.values.end() ? &value->second : nullptr;
  }
  [[nodiscard]] std::size_t value_count() const {
    std::size_t count = 0;
    for (const auto& [name, key] : keys_) count += key.values.size();
    return count;
  }
  std::int64_t opens = 0;  // calls to open a key
  std::int64_t sets = 0;   // calls to set a value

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
    ++opens;
    if (recording) log.push_back("open " + RootName(root) + "\\" + sub_key);
    *key = nullptr;
    if (open_status != platform::kSuccess) return open_status;
    Key* made = nullptr;
    if (only_made_keys || !keys_.empty()) {
      const auto found = keys_.find({root, sub_key});
      if (found == keys_.end()) return kFileNotFound;
      if (found->second.open_status != platform::kSuccess) return found->second.open_status;
      made = &found->second;
    }
    ++keys_open;
    *key = new KeyState{root, sub_key, made};
    return platform::kSuccess;
  }

  Status SetValue(platform::KeyHandle key, const char* value_name, platform::ValueType type,
                  const std::uint8_t* bytes, std::uint32_t size) override {
    ++sets;
    if (recording) log.push_back(std::string("set ") + value_name);
    if (key == nullptr) {
      misuse.emplace_back("SetValue on no key");
      return kInvalidHandle;
    }
    if (set_status != platform::kSuccess) return set_status;
    const auto* state = static_cast<const KeyState*>(key);
    std::vector<std::uint8_t> data(bytes, bytes + size);
    if (state->made != nullptr) {
      if (state->made->write_status != platform::kSuccess) return state->made->write_status;
      state->made->values[value_name] = {type, data};
    }
    if (recording) writes.push_back({state->root, state->sub_key, value_name, type, data});
    return platform::kSuccess;
  }

  void CloseKey(platform::KeyHandle key) override {
    if (recording) log.emplace_back("close key");
    if (key == nullptr) {
      misuse.emplace_back("CloseKey of no key");
      return;
    }
    --keys_open;
    delete static_cast<KeyState*>(key);
  }

  char* DescribeStatus(Status status) override {
    if (recording) log.push_back("describe " + std::to_string(status));
    if (description == nullptr || status >= first_undescribed_status) return nullptr;
    const std::size_t size = std::strlen(description) + 1;
    auto* text = new char[size];
    std::memcpy(text, description, size);
    live_descriptions_.insert(text);
    return text;
  }

  void FreeDescription(char* text) override {
    if (recording) log.emplace_back("free description");
    if (live_descriptions_.erase(text) == 0) {
      misuse.emplace_back("FreeDescription of a text not handed out");
      return;
    }
    delete[] text;
  }

  [[nodiscard]] std::size_t descriptions_out() const { return live_descriptions_.size(); }

  void ShowInformation(const char* text, const char* caption) override {
    if (recording) log.push_back(std::string("box ") + caption);
    boxes.push_back({text, caption});
  }

  // ----------------------------------------------------------- windows
  enum class Answer {
    kClose,       // destroyed while handling WM_CLOSE
    kIgnore,      // never goes away
    kCloseLater,  // destroyed `delay_ms` after its first WM_CLOSE
    // Returns from WM_CLOSE at once, then asks its user about closing in a
    // modal box on top ("<name> question"), titled as the tool and owned by
    // it (unowned with `unowned_question`; made by another process of the
    // tool with `question_process`), which disables it (but for a
    // `modeless_question`). Its user answers `user` `delay_ms` later (0:
    // never); OK destroys the window.
    kAsk,
    // Asks the same inside its WM_CLOSE handler, in a modal loop that goes on
    // taking the thread's messages until its user has answered.
    kAskWhileClosing,
    // Disables itself and has its owner ask the question, modal over the
    // owner unless `modeless_question`: OK ends the program (the owner goes),
    // Cancel enables the window again.
    kAskFromOwner,
    // Stops answering inside its WM_CLOSE handler: the request is never
    // handled, nor is any later one to a window of its thread.
    kHang,
    // Destroyed while handling WM_CLOSE, and a window like it opens on top.
    kReplace,
    // A question box: WM_CLOSE cancels it, and what it asked is not done.
    kQuestion,
    // Opens an untitled "<name> saving" window owned by its own owner (or
    // unowned, if it has none), shown for `delay_ms` (0: for ever), and
    // destroys itself.
    kSaving,
    // Hides itself, as a palette or a Find dialog does.
    kHide,
    // Hides itself at once, saves for `delay_ms` (0: for ever), then destroys
    // itself.
    kHideAndSave,
    // Disables itself and works for `delay_ms` (0: for ever), then closes.
    kWork,
  };
  enum class UserAnswer { kOk, kCancel };
  struct Window {
    std::string name = {};
    std::string title = {};
    WindowHandle owner = nullptr;
    Answer answer = Answer::kClose;
    std::uint64_t delay_ms = 0;
    UserAnswer user = UserAnswer::kOk;
    bool unowned_question = false;
    bool modeless_question = false;
    bool enabled = true;
    std::uint32_t process = 1;
    // Once this window has gone by an OK, its owner asks its own question,
    // with the owner's `delay_ms` and `user`.
    bool then_owner_asks = false;
    std::uint32_t thread = 1;  // of its process
    bool shown = true;
    // Once this window has gone, however, its owner asks its own question
    // this long after (as a program told of it by a message does).
    std::optional<std::uint64_t> owner_asks_after_ms = std::nullopt;
    // With owner_asks_after_ms, the owner disables itself at once, as a box on
    // its way up does, before it asks.
    bool owner_disables_first = false;
    // Once it owns no shown window any more, it ends itself this long after,
    // as a program that quits when its last window goes.
    std::optional<std::uint64_t> ends_when_alone_ms = std::nullopt;
    // Shown, but no user can see or reach it: fully transparent,
    // click-through or of no size (a glow border, a drag image, an overlay).
    bool see_through = false;
    // Its question is asked by this process of the tool (its engine), not its
    // own (0).
    std::uint32_t question_process = 0;
    // Its question's box opens untitled and is captioned this long after.
    std::optional<std::uint64_t> caption_after_ms = std::nullopt;
  };

  // Adds a top-level window below those already there; returns its handle.
  WindowHandle AddWindow(const Window& window) { return Insert(windows_.end(), window); }
  // Adds a top-level window above all others, as a newly shown one is.
  WindowHandle AddWindowOnTop(const Window& window) { return Insert(windows_.begin(), window); }

  void SetOwner(WindowHandle window, WindowHandle owner) {
    Find(window)->window.owner = owner;
    Track();
  }
  [[nodiscard]] bool Exists(WindowHandle handle) const { return Find(handle) != nullptr; }
  void SetEnabled(WindowHandle window, bool enabled) {
    Find(window)->window.enabled = enabled;
    Track();
  }
  void SetShown(WindowHandle window, bool shown) {
    Find(window)->window.shown = shown;
    Track();
  }
  // Lets what is due by now happen, as the next look at a window would.
  void SettleNow() { Settle(); }
  // How the user answers the question that `window` asks (with
  // then_owner_asks or kAskFromOwner, an owner's): `delay_ms` after it is up.
  void SetOwnerAnswer(WindowHandle window, std::uint64_t delay_ms, UserAnswer user,
                      bool modeless = false) {
    Window& asking = Find(window)->window;
    asking.delay_ms = delay_ms;
    asking.user = user;
    asking.modeless_question = modeless;
  }
  void DestroyWindow(WindowHandle window) {
    Destroy(window);
    Track();
  }
  // Runs `event` once the clock reaches `at_ms` (as now() gives it), before
  // the library next looks at a window.
  void At(std::uint64_t at_ms, std::function<void()> event) {
    events_.push_back({at_ms, std::move(event)});
  }
  // Raises the question that a kAsk window asks, as if it had been asked
  // before this call: a retry finds it up.
  void AskNow(WindowHandle asking) {
    Ask(asking);
    Track();
  }
  [[nodiscard]] std::uint64_t now() const { return now_ms_; }
  // Every WM_CLOSE posted, by window name, in order, and when.
  std::vector<std::string> closes;
  std::vector<std::uint64_t> close_times;
  std::vector<WindowHandle> closed_windows;  // the same, by handle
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
  // One search that runs this long without a sleep would never end: it is
  // cut short, and `runaway_search` tells.
  static constexpr int kRunawaySearchSteps = 100'000;
  bool runaway_search = false;
  // False: none of these guards, for a caller that means to run on.
  bool guard_runaways = true;
  static constexpr int kRunawaySleeps = 100'000;
  // Each window found by a search moves to the top, as a tool that keeps
  // raising its windows does.
  bool raise_found = false;
  int owner_lookups_of_null = 0;
  int sleeps = 0;
  std::uint64_t slept_ms = 0;  // all the sleeps asked for

  WindowHandle FindTopLevelWindow(const char* title, WindowHandle after) override {
    if (guard_runaways && ++search_steps_ > kRunawaySearchSteps) {
      runaway_search = true;
      return nullptr;
    }
    Settle();
    auto entry = windows_.begin();
    if (after != nullptr) {
      while (entry != windows_.end() && entry->handle != after) ++entry;
      if (entry == windows_.end()) return nullptr;  // as for a stale handle
      ++entry;
    }
    for (; entry != windows_.end(); ++entry) {
      if (!SameTitle(entry->window.title, title)) continue;
      const WindowHandle found = entry->handle;
      if (raise_found) std::rotate(windows_.begin(), entry, entry + 1);
      return found;
    }
    return nullptr;
  }

  platform::WindowCreator CreatorOf(WindowHandle window) override {
    const Entry* entry = Find(window);
    if (entry == nullptr) return {0, 0};
    return {entry->window.process, ThreadId(entry->window)};
  }

  WindowHandle OwnerOf(WindowHandle window) override {
    if (window == nullptr) ++owner_lookups_of_null;
    const Entry* entry = Find(window);
    return entry != nullptr ? entry->window.owner : nullptr;
  }

  platform::WindowState StateOf(WindowHandle window) override {
    Entry* entry = Find(window);
    if (entry == nullptr) return {false, true};  // a style of 0
    if (!entry->window.enabled) entry->seen_disabled = true;
    if (keep_history && !Visible(entry->window) &&
        SameTitle(entry->window.title, tool_control::kToolWindowTitle) &&
        std::find(closed_windows.begin(), closed_windows.end(), window) != closed_windows.end() &&
        std::none_of(hidden_asked.begin(), hidden_asked.end(),
                     [&](const Sighting& s) { return s.window == window; })) {
      hidden_asked.push_back({window, Desktop()});
    }
    return {Visible(entry->window), entry->window.enabled};
  }
  // What the user sees of it: shown, and neither see-through nor empty.
  static bool Visible(const Window& window) { return window.shown && !window.see_through; }

  // The top-level windows in z-order, as an enumeration visits them.
  [[nodiscard]] std::vector<WindowHandle> TopLevelWindows() const {
    std::vector<WindowHandle> windows;
    for (const Entry& entry : windows_) windows.push_back(entry.handle);
    return windows;
  }

  // How long each enumeration takes, as a desktop of many windows under Wine's
  // server does.
  std::uint64_t enumeration_ms = 0;
  // A user reads a question before answering it: never sooner than this.
  std::uint64_t least_user_ms = 0;

  void ForEachTopLevelWindow(platform::WindowVisitor visitor, void* context) override {
    if (recording) log.emplace_back("enumerate");
    now_ms_ += enumeration_ms;
    Settle();
    for (Entry& entry : windows_) {
      if (entry.held_now) entry.seen_held = true;
    }
    for (WindowHandle handle : TopLevelWindows()) {
      if (!visitor(handle, context)) break;
    }
  }

  // Queues WM_CLOSE for the window's thread, which handles it `delivery_ms`
  // later, once it is not busy (BusyUntil), unless it has hung; a thread in a
  // modal loop (a question asked inside a close handler) goes on taking its
  // messages, as such a loop does.
  bool PostClose(WindowHandle window) override {
    Settle();
    Entry* entry = Find(window);
    closes.push_back(entry != nullptr ? entry->window.name : "(gone)");
    closed_windows.push_back(window);
    close_times.push_back(now_ms_);
    if (recording) log.push_back("close " + closes.back());
    if (keep_history) {
      requests.push_back(
          {now_ms_, window, Desktop(), static_cast<std::uintptr_t>(last_id_), titled_processes});
    }
    if (entry == nullptr) return false;
    Asked& asked = asks_[window];
    asked.name = entry->window.name;
    ++asked.count;
    if (guard_runaways && closes.size() >= kRunawayCloses) {
      windows_.clear();
      return true;
    }
    queue_.push_back({window, ThreadKey(entry->window), now_ms_ + delivery_ms});
    return true;
  }
  // How long a posted request takes to reach its window's thread.
  std::uint64_t delivery_ms = 0;
  // The window's thread is busy (starting up, computing) until then: what is
  // posted to it waits.
  void BusyUntil(WindowHandle window, std::uint64_t until_ms) {
    const Entry* entry = Find(window);
    if (entry != nullptr) busy_until_[ThreadKey(entry->window)] = until_ms;
  }
  // Requests posted and not yet handled.
  [[nodiscard]] std::size_t pending_requests() const { return queue_.size(); }

  // ------------------------------------------------------------ memory
  // What the caller has taken and not given back, and how many more
  // allocations succeed (unset: all of them).
  [[nodiscard]] std::size_t memory_out() const { return live_memory_.size(); }
  std::optional<int> allocations_left;
  void* Allocate(std::size_t bytes) override {
    if (allocations_left) {
      if (*allocations_left == 0) return nullptr;
      --*allocations_left;
    }
    void* memory = std::malloc(bytes);
    if (memory != nullptr) live_memory_.insert(memory);
    return memory;
  }
  void Free(void* memory) override {
    if (live_memory_.erase(memory) == 0) misuse.emplace_back("Free of memory not handed out");
    std::free(memory);
  }

 private:
  // A WM_CLOSE handled: what the window does with it.
  void Handle(WindowHandle window) {
    Entry* entry = Find(window);
    if (entry == nullptr) return;
    const std::string name = entry->window.name;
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
      case Answer::kAskWhileClosing:
        Ask(window);
        break;
      case Answer::kAskFromOwner:
        entry->window.enabled = false;
        Ask(entry->window.owner, window);
        break;
      case Answer::kHang:
        hung_threads_.insert(ThreadKey(entry->window));
        break;
      case Answer::kReplace: {
        const Window like = entry->window;
        Destroy(window);
        AddWindowOnTop(like);
        break;
      }
      case Answer::kQuestion:
        cancelled_questions.push_back(name);
        Answered(entry->asking, UserAnswer::kCancel, window);
        break;
      case Answer::kSaving: {
        const Window saving{.name = entry->window.name + " saving",
                            .owner = entry->window.owner,
                            .answer = Answer::kIgnore,
                            .process = entry->window.process,
                            .thread = entry->window.thread};
        const std::uint64_t takes = entry->window.delay_ms;
        const WindowHandle made = AddWindowOnTop(saving);
        if (takes != 0) At(now_ms_ + takes, [this, made] { Destroy(made); });
        Destroy(window);
        break;
      }
      case Answer::kHide:
        entry->window.shown = false;
        break;
      case Answer::kHideAndSave:
      case Answer::kWork:
        // Hidden while it saves, or disabled while it works; then it closes.
        (entry->window.answer == Answer::kWork ? entry->window.enabled : entry->window.shown) =
            false;
        if (entry->window.delay_ms != 0) {
          entry->closing = true;
          entry->close_at = now_ms_ + entry->window.delay_ms;
        }
        break;
    }
  }

  // Hands each thread the requests that have reached it, in order.
  bool Deliver() {
    bool delivered = false;
    for (std::size_t i = 0; i < queue_.size();) {
      const Posted posted = queue_[i];
      const auto busy = busy_until_.find(posted.thread);
      if (posted.due_ms > now_ms_ || hung_threads_.contains(posted.thread) ||
          (busy != busy_until_.end() && busy->second > now_ms_)) {
        ++i;
        continue;
      }
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
      Handle(posted.window);
      delivered = true;
      Track();
    }
    return delivered;
  }

 public:
  // The questions that a WM_CLOSE cancelled, by name.
  std::vector<std::string> cancelled_questions;
  // The questions destroyed unanswered with a window that owns them.
  std::vector<std::string> torn_down_questions;
  // What each question got for an answer, in order: "<name> OK" or "<name>
  // Cancel" (a WM_CLOSE cancels).
  std::vector<std::string> answers;

  // ------------------------------------------------------------ history
  //
  // With `keep_history`, every request keeps the desktop as it stood when it
  // was sent, and every window what it has been since it opened, so that a
  // test can judge each request by what a user could have seen.
  struct Facts {
    WindowHandle handle;
    std::string name;
    bool titled;
    WindowHandle owner;
    std::uint32_t process;
    std::uint32_t thread;
    bool shown;
    bool enabled;
    std::uint64_t opened_at;
    // Disabled when the caller read its state, since history began.
    bool seen_disabled;
    // Owning a shown window of its process or any window of another process
    // when the caller enumerated the windows; and since when it has owned
    // none, if it ever did (unset while it does).
    bool seen_held;
    std::optional<std::uint64_t> free_since;
    // It has asked its user a question since history began.
    bool asked_its_user;
  };
  struct Request {
    std::uint64_t at;
    WindowHandle window;
    std::vector<Facts> desktop;  // in z-order
    // Handles are numbered as windows open: those above this opened since.
    std::uintptr_t last_serial;
    std::set<std::uint32_t> titled_processes;  // so far
  };
  bool keep_history = false;
  std::vector<Request> requests;
  // Each titled window that the caller, having asked it, first read hidden,
  // with the desktop then: one that hid in answer may be gone by the end.
  struct Sighting {
    WindowHandle window;
    std::vector<Facts> desktop;
  };
  std::vector<Sighting> hidden_asked;
  // The programs that have shown a window in the tool's title: the tool, by
  // that rule.
  std::set<std::uint32_t> titled_processes;
  // History starts here, with each window as it is now: what happened before
  // the call is not the call's to have seen.
  void BeginHistory() {
    keep_history = true;
    requests.clear();
    hidden_asked.clear();
    titled_processes.clear();
    for (Entry& entry : windows_) {
      entry.seen_disabled = false;
      entry.seen_held = false;
      entry.free_since.reset();
      entry.asked_its_user = false;
    }
    Track();
  }
  [[nodiscard]] std::vector<Facts> Desktop() const {
    std::vector<Facts> desktop;
    for (const Entry& e : windows_) {
      desktop.push_back(
          {e.handle, e.window.name, SameTitle(e.window.title, tool_control::kToolWindowTitle),
           e.window.owner, e.window.process, e.window.thread, Visible(e.window), e.window.enabled,
           e.opened_at, e.seen_disabled, e.seen_held, e.free_since, e.asked_its_user});
    }
    return desktop;
  }

  std::uint64_t MonotonicMilliseconds() override { return now_ms_; }

  void SleepMilliseconds(std::uint32_t milliseconds) override {
    // A caller that sleeps on this long waits for ever: every window goes,
    // so that the test ends and shows it.
    if (++sleeps >= kRunawaySleeps && guard_runaways) windows_.clear();
    slept_ms += milliseconds;
    search_steps_ = 0;
    now_ms_ += static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, static_cast<std::int64_t>(milliseconds) + sleep_error_ms));
    Settle();
  }
  // Added to every sleep: more, as a coarse system timer gives; less (down to
  // nothing), as a clock that lags behind the sleeps does.
  std::int32_t sleep_error_ms = 0;

  ~FakeSystem() {
    for (char* text : live_descriptions_) delete[] text;
    for (void* memory : live_memory_) std::free(memory);
  }

 private:
  static constexpr Status kFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
  static constexpr Status kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
  struct Key {
    Status open_status;
    Status write_status;
    std::map<std::string, Value> values;
  };
  struct KeyState {
    platform::RegistryRoot root;
    std::string sub_key;
    Key* made;  // nullptr unless keys were made beforehand
  };
  struct Entry {
    WindowHandle handle;
    Window window;
    bool closing = false;  // due to close, or for a question to be answered, at close_at
    std::uint64_t close_at = 0;
    WindowHandle asking = nullptr;   // for a question: the window that asks it
    WindowHandle waiting = nullptr;  // for a question: a window disabled until it is answered
    std::uint64_t opened_at = 0;
    bool seen_disabled = false;  // by the caller, at a read of its state
    bool seen_held = false;      // by the caller, at an enumeration
    bool asked_its_user = false;
    bool held_now = false;
    bool was_held = false;  // for ends_when_alone_ms and free_since
    std::optional<std::uint64_t> free_since = std::nullopt;
    bool ending = false;  // ends_when_alone_ms is running
  };
  struct Event {
    std::uint64_t at_ms;
    std::function<void()> run;
  };
  struct Asked {
    std::string name;
    int count = 0;
  };
  struct Posted {
    WindowHandle window;
    std::uint64_t thread;  // ThreadKey
    std::uint64_t due_ms;
  };

  WindowHandle Insert(std::vector<Entry>::iterator where, const Window& window) {
    Entry entry{NewHandle(), window};
    entry.opened_at = now_ms_;
    const WindowHandle handle = entry.handle;
    windows_.insert(where, std::move(entry));
    Track();
    return handle;
  }

  WindowHandle NewHandle() {
    return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(++last_id_));
  }

  static std::uint32_t ThreadId(const Window& window) {
    return window.process * 1000 + window.thread;
  }
  static std::uint64_t ThreadKey(const Window& window) {
    return (static_cast<std::uint64_t>(window.process) << 32) | window.thread;
  }

  // The question that `asking` raises, in the tool's title: modal, so it
  // disables the window that asks it, unless it is unowned or modeless.
  // `waiting`, if any, is enabled again once it is answered.
  void Ask(WindowHandle asking, WindowHandle waiting = nullptr) {
    Entry* entry = Find(asking);
    if (entry == nullptr) return;
    const Window window = entry->window;
    entry->asked_its_user = true;
    if (!window.unowned_question && !window.modeless_question) entry->window.enabled = false;
    const bool engine = window.question_process != 0;
    const WindowHandle handle = NewHandle();
    Entry box{handle,
              {.name = window.name + " question",
               .title = window.caption_after_ms ? "" : tool_control::kToolWindowTitle,
               .owner = window.unowned_question ? nullptr : asking,
               .answer = Answer::kQuestion,
               .process = engine ? window.question_process : window.process,
               .thread = engine ? 1 : window.thread},
              window.delay_ms != 0,
              now_ms_ + std::max(window.delay_ms, least_user_ms),
              asking,
              waiting};
    box.opened_at = now_ms_;
    windows_.insert(windows_.begin(), std::move(box));
    if (window.caption_after_ms) {
      At(now_ms_ + *window.caption_after_ms, [this, handle] {
        if (Entry* up = Find(handle)) up->window.title = tool_control::kToolWindowTitle;
      });
    }
  }

  // The user's (or a WM_CLOSE's) answer to the question that `asking` asked,
  // whose box, if any, is `question`. OK closes the window asking.
  void Answered(WindowHandle asking, UserAnswer answer, WindowHandle question = nullptr) {
    Entry* entry = Find(asking);
    const std::string name = entry != nullptr ? entry->window.name : "(gone)";
    answers.push_back(name + " question " + (answer == UserAnswer::kOk ? "OK" : "Cancel"));
    WindowHandle waiting = nullptr;
    if (const Entry* box = question != nullptr ? Find(question) : nullptr) {
      waiting = box->waiting;
      std::erase_if(windows_, [&](const Entry& e) { return e.handle == question; });
    }
    if (Entry* disabled = waiting != nullptr ? Find(waiting) : nullptr) {
      disabled->window.enabled = true;
    }
    entry = Find(asking);
    if (entry == nullptr) return;
    entry->window.enabled = true;
    if (answer != UserAnswer::kOk) return;
    const WindowHandle owner = entry->window.then_owner_asks ? entry->window.owner : nullptr;
    Destroy(asking);
    if (owner != nullptr && Find(owner) != nullptr) Ask(owner);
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

  // The root as the host names it; "?" for one that it cannot name.
  static std::string RootName(platform::RegistryRoot root) {
    const registry::RootName* row = FindRootRow(root);
    return row != nullptr ? row->name : "?";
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

  // Destroying a window destroys the windows it owns that its thread made,
  // as Windows does (a question among them is torn down unanswered); those
  // of other threads are left, with no owner.
  void Destroy(WindowHandle handle) {
    const Entry* gone = Find(handle);
    if (gone == nullptr) return;
    const Window window = gone->window;
    std::vector<WindowHandle> owned;
    for (const Entry& entry : windows_) {
      if (entry.window.owner == handle) owned.push_back(entry.handle);
    }
    for (WindowHandle child : owned) {
      Entry* entry = Find(child);
      if (entry == nullptr) continue;  // gone with an earlier one
      if (ThreadKey(entry->window) != ThreadKey(window)) {
        entry->window.owner = nullptr;
        continue;
      }
      if (entry->window.answer == Answer::kQuestion)
        torn_down_questions.push_back(entry->window.name);
      Destroy(child);
    }
    std::erase_if(windows_, [&](const Entry& entry) { return entry.handle == handle; });
    if (window.owner_asks_after_ms && window.owner != nullptr) {
      const WindowHandle owner = window.owner;
      Entry* asking = Find(owner);
      if (window.owner_disables_first && asking != nullptr) asking->window.enabled = false;
      At(now_ms_ + *window.owner_asks_after_ms, [this, owner] { Ask(owner); });
    }
  }

  // Keeps each window's history, and ends a program that quits when its last
  // shown window has gone.
  void Track() {
    std::set<WindowHandle> held;  // owners of a shown window of their process or any of another's
    for (const Entry& owned : windows_) {
      const Entry* owner = owned.window.owner != nullptr ? Find(owned.window.owner) : nullptr;
      if (owner != nullptr &&
          (owned.window.process != owner->window.process || Visible(owned.window))) {
        held.insert(owner->handle);
      }
    }
    for (Entry& entry : windows_) {
      if (SameTitle(entry.window.title, tool_control::kToolWindowTitle)) {
        titled_processes.insert(entry.window.process);
      }
      entry.held_now = held.contains(entry.handle);
      if (entry.held_now) {
        entry.free_since.reset();
        entry.was_held = true;
      } else if (entry.was_held && !entry.free_since) {
        entry.free_since = now_ms_;
        if (entry.window.ends_when_alone_ms && !entry.ending) {
          entry.ending = true;
          entry.closing = true;
          entry.close_at = now_ms_ + *entry.window.ends_when_alone_ms;
        }
      }
    }
  }

  void Settle() {
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 0; i < events_.size();) {
        if (events_[i].at_ms > now_ms_) {
          ++i;
          continue;
        }
        const std::function<void()> run = std::move(events_[i].run);
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
        run();
        changed = true;
      }
      std::vector<WindowHandle> due;
      for (const Entry& entry : windows_) {
        if (entry.closing && entry.close_at <= now_ms_) due.push_back(entry.handle);
      }
      for (WindowHandle handle : due) {
        const Entry* entry = Find(handle);
        if (entry == nullptr) continue;  // gone with its owner
        changed = true;
        if (entry->window.answer != Answer::kQuestion) {
          Destroy(handle);
          continue;
        }
        const Entry* asking = Find(entry->asking);
        Answered(entry->asking, asking != nullptr ? asking->window.user : UserAnswer::kOk, handle);
      }
      if (Deliver()) changed = true;
      if (changed) Track();
    }
  }

  std::map<std::pair<platform::RegistryRoot, std::string>, Key> keys_;
  std::vector<Entry> windows_;
  std::vector<Event> events_;
  std::map<WindowHandle, Asked> asks_;
  std::set<std::uint64_t> hung_threads_;
  std::vector<Posted> queue_;
  std::map<std::uint64_t, std::uint64_t> busy_until_;  // by ThreadKey
  std::set<void*> live_memory_;
  std::set<char*> live_descriptions_;
  int last_id_ = 0;
  int search_steps_ = 0;  // since the last sleep
  std::uint64_t now_ms_ = 1000;
};

}  // namespace sigtest::testing
