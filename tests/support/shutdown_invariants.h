// The rules that ExitSigtest keeps on every path, judged from what the fake
// window manager kept of one call (FakeSystem::keep_history): each request
// against the desktop as it stood when it was sent, and the desktop as the
// call left it. Each rule is put as the user at the keyboard would see it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_system.h"
#include "tool_control/tool_control.h"

namespace sigtest::testing {

struct CallSeen {
  std::vector<FakeSystem::Facts> before;  // the desktop when the call began
  std::vector<FakeSystem::Facts> after;   // and when it returned
  std::uint64_t started_ms;
  std::uint64_t returned_ms;
};

// The first rule broken, in words, or nothing.
class ShutdownJudge {
 public:
  using Facts = FakeSystem::Facts;
  using WindowHandle = platform::WindowHandle;

  ShutdownJudge(const FakeSystem& system, const CallSeen& call) : system_(system), call_(call) {
    for (const Facts& f : call.before) {
      if (f.titled) tool_processes_.insert(f.process);
    }
  }

  [[nodiscard]] std::optional<std::string> Fault() const {
    for (std::size_t i = 0; i < system_.requests.size(); ++i) {
      if (auto fault = RequestFault(i)) {
        return "request " + std::to_string(i) + " to " + NameAt(i) + ": " + *fault;
      }
    }
    if (call_.returned_ms - call_.started_ms > tool_control::kSurvivorPatienceMilliseconds) {
      return "the call ran past its deadline";
    }
    // A call may give up a little before its deadline, when its next look (a
    // poll's sleep and up to two enumerations) would not end by it; before
    // that, only with nothing left to wait for.
    const std::uint64_t slack =
        tool_control::kSurvivorPollMilliseconds + 2 * system_.enumeration_ms;
    if (call_.returned_ms - call_.started_ms + slack <
        tool_control::kSurvivorPatienceMilliseconds) {
      for (const Facts& f : call_.after) {
        if (OfATree(f) && !Settled(f)) return "returned early with " + f.name + " still there";
      }
    } else if (const Facts* f = Unasked()) {
      return f->name + " was never asked, and the user could have closed it";
    }
    return std::nullopt;
  }

  // A window left at the deadline that the user could have closed all along
  // the call's last polls, and that nothing held back: every rule allowed it
  // to be asked, so a call that waited instead did not do its work.
  [[nodiscard]] const Facts* Unasked() const {
    const std::vector<Facts>& d = call_.after;
    const std::uint64_t quiet_since = call_.returned_ms - tool_control::kOwnerGraceMilliseconds -
                                      2 * tool_control::kSurvivorPollMilliseconds -
                                      2 * system_.enumeration_ms;
    for (const Facts& f : d) {
      if (!tool_processes_.contains(f.process) || !OfATreeIn(d, f) || !f.enabled) continue;
      // A tree whose top another program's window owns may have been that
      // program's question earlier in the call: the call remembers what it
      // dealt with, a desktop does not.
      if (In(d, Root(d, f)->owner) != nullptr) continue;
      if (f.asked_its_user || f.seen_disabled || Asked(f.handle)) continue;
      const Facts* owner = In(d, f.owner);
      const bool of_its_process = owner != nullptr && owner->process == f.process;
      if (!f.shown && !f.titled && of_its_process) continue;  // goes with or waits for its owner
      if (of_its_process && (!owner->enabled || owner->seen_disabled || Asked(owner->handle))) {
        continue;
      }
      if (std::any_of(d.begin(), d.end(), [&](const Facts& g) { return g.owner == f.handle; })) {
        continue;
      }
      if (f.seen_held && (!f.free_since || *f.free_since > quiet_since)) continue;
      if (f.opened_at > quiet_since) continue;
      bool instance_waits = false;
      std::optional<std::uintptr_t> first_serial;
      for (const FakeSystem::Request& r : system_.requests) {
        const Facts* then = In(r.desktop, r.window);
        if (then == nullptr || then->process != f.process) continue;
        if (!first_serial) first_serial = r.last_serial;
        if (In(d, r.window) != nullptr) instance_waits = true;
      }
      if (instance_waits || (first_serial && Serial(f.handle) > *first_serial)) continue;
      return &f;
    }
    return nullptr;
  }

  // What the call did, for a failure's message: each request, when and to
  // whom, and what was left.
  [[nodiscard]] std::string Story() const {
    std::string story;
    for (std::size_t i = 0; i < system_.requests.size(); ++i) {
      story += "\n  at " + std::to_string(RequestAt(i).at - call_.started_ms) + " ms: " + NameAt(i);
    }
    story +=
        "\n  returned at " + std::to_string(call_.returned_ms - call_.started_ms) + " ms, leaving:";
    for (const Facts& f : call_.after) {
      const Facts* owner = In(call_.after, f.owner);
      story += " " + f.name + (owner != nullptr ? "<" + owner->name : "") +
               (f.shown ? "" : " hidden") + (f.titled ? " titled" : "");
    }
    return story;
  }

  // Whether the windows of the tool's trees are all gone, but for those that
  // hid in answer.
  [[nodiscard]] std::optional<std::string> LeftOver() const {
    for (const Facts& f : call_.after) {
      if (OfATree(f) && !LeftWithAnAnswer(f)) return f.name + " was left";
    }
    return std::nullopt;
  }

 private:
  const FakeSystem::Request& RequestAt(std::size_t i) const { return system_.requests[i]; }
  bool Asked(WindowHandle window) const {
    return std::any_of(system_.requests.begin(), system_.requests.end(),
                       [&](const FakeSystem::Request& r) { return r.window == window; });
  }
  std::string NameAt(std::size_t i) const {
    const Facts* f = In(RequestAt(i).desktop, RequestAt(i).window);
    return f != nullptr ? f->name : "(gone)";
  }
  static const Facts* In(const std::vector<Facts>& desktop, WindowHandle window) {
    if (window == nullptr) return nullptr;
    for (const Facts& f : desktop) {
      if (f.handle == window) return &f;
    }
    return nullptr;
  }
  static std::uintptr_t Serial(WindowHandle window) {
    return reinterpret_cast<std::uintptr_t>(window);
  }

  // `w` and the windows that its destruction destroys: those it owns that its
  // thread made, and theirs in turn. Those of other threads lose their owner.
  static std::vector<const Facts*> DestroyedWith(const std::vector<Facts>& d, const Facts& w) {
    std::vector<const Facts*> gone{&w};
    for (std::size_t i = 0; i < gone.size(); ++i) {
      for (const Facts& f : d) {
        if (f.owner == gone[i]->handle && f.process == gone[i]->process &&
            f.thread == gone[i]->thread) {
          gone.push_back(&f);
        }
      }
    }
    return gone;
  }

  std::optional<std::string> RequestFault(std::size_t i) const {
    const FakeSystem::Request& r = RequestAt(i);
    const std::vector<Facts>& d = r.desktop;
    const Facts* w = In(d, r.window);
    if (w == nullptr) return std::nullopt;  // gone before its request: nothing to handle
    const Facts* owner = In(d, w->owner);
    // 1. Only what the user could close is asked, and once. A program is the
    // tool once it has shown a titled window.
    if (!r.titled_processes.contains(w->process)) return "another program's window";
    if (!w->enabled) return "disabled";
    if (!w->shown && !w->titled && owner != nullptr && owner->process == w->process &&
        owner->thread == w->thread) {
      return "unseen, and would have gone with its owner";
    }
    // 8. The whole tree ends: an unseen window of another thread is asked
    // after its owner has gone, never before.
    if (!w->shown && !w->titled && owner != nullptr && owner->process == w->process &&
        !GoneInAnswer(d, *owner, i)) {
      return "unseen, and asked before its owner of another thread had gone";
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (RequestAt(j).window == r.window) return "asked twice";
    }
    // 2. Nothing is destroyed by a default close unasked: not what it owns,
    // nor what the hidden windows of its thread that go with it own; and no
    // titled window is, ever.
    for (const Facts* x : DestroyedWith(d, *w)) {
      if (x != w && x->titled) return "its close would destroy the titled " + x->name;
      for (const Facts& f : d) {
        if (f.owner == x->handle && (f.process != x->process || f.shown || f.titled)) {
          return "its close would destroy " + x->name + ", owner of " + f.name;
        }
      }
      if (x->seen_held &&
          (!x->free_since || r.at - *x->free_since < tool_control::kOwnerGraceMilliseconds)) {
        return "its close would destroy " + x->name +
               ", which owned a shown window less than the grace before";
      }
    }
    // 6. A disabled window is waited for, at work or asking: it is asked once
    // it is enabled and owns no titled window, and what it owns is its work
    // or its question.
    if (owner != nullptr && owner->process == w->process && !owner->enabled) {
      return "over a disabled owner";
    }
    if (w->seen_disabled) {
      for (const Facts& f : d) {
        if (f.owner == w->handle && f.titled) return "waited for, and owns " + f.name;
      }
    }
    // 3. The tool's answer is final for that instance in this call.
    std::optional<std::size_t> first;
    for (std::size_t j = 0; j < i; ++j) {
      const FakeSystem::Request& earlier = RequestAt(j);
      const Facts* then = In(earlier.desktop, earlier.window);
      if (then == nullptr || then->process != w->process) continue;
      if (!first) first = j;
      const Facts* now = In(d, earlier.window);
      if (now != nullptr && !(then->shown && !now->shown && !now->titled)) {
        return "asked while " + then->name + " had not answered";
      }
    }
    if (first && Serial(r.window) > RequestAt(*first).last_serial) {
      return "opened after its instance was asked: the tool answering";
    }
    // 4. Questions are the user's, and so is a titled window of another
    // process over a window of the tool's trees: that tool's question.
    if (w->titled && owner != nullptr && owner->process != w->process &&
        r.titled_processes.contains(owner->process) && OfATreeIn(d, *owner)) {
      return "titled, over a window of another tool's tree: its question";
    }
    if (w->titled && owner != nullptr && owner->process == w->process) {
      if (!owner->enabled) return "titled, over a disabled owner";
      if (owner->seen_disabled) return "titled, over an owner that was waited for";
      for (std::size_t j = 0; j < i; ++j) {
        if (RequestAt(j).window == owner->handle) return "titled, over an owner asked already";
      }
    }
    // 5. Hiding is an answer: nothing above a titled window that hid is asked.
    for (std::size_t j = 0; j < i; ++j) {
      const Facts* then = In(RequestAt(j).desktop, RequestAt(j).window);
      const Facts* now = In(d, RequestAt(j).window);
      if (then == nullptr || now == nullptr || !then->titled || !then->shown || now->shown)
        continue;
      for (const Facts* up = In(d, now->owner); up != nullptr; up = In(d, up->owner)) {
        if (up->handle == w->handle) return "above " + now->name + ", which hid in answer";
      }
    }
    return std::nullopt;
  }

  // It hid in answer, or is a hidden window of the thread of one that did,
  // which would only have gone with it.
  bool LeftWithAnAnswer(const Facts& f) const {
    const Facts* owner = In(call_.after, f.owner);
    return HidInAnswer(f) || (!f.shown && owner != nullptr && owner->process == f.process &&
                              owner->thread == f.thread && LeftWithAnAnswer(*owner));
  }

  // Untitled and hid in answer before request `i`, or goes with an owner
  // that did (in the desktop `d`).
  bool GoneInAnswer(const std::vector<Facts>& d, const Facts& f, std::size_t i) const {
    for (const Facts* at = &f; at != nullptr && !at->titled;) {
      if (HidInAnswerIn(*at, i)) return true;
      const Facts* owner = In(d, at->owner);
      if (at->shown || owner == nullptr || owner->process != at->process ||
          owner->thread != at->thread) {
        return false;
      }
      at = owner;
    }
    return false;
  }

  // Asked while shown before request `i`, and hidden since (in the desktop
  // that `f` is of).
  bool HidInAnswerIn(const Facts& f, std::size_t i) const {
    for (std::size_t j = 0; j < i; ++j) {
      const Facts* then = In(RequestAt(j).desktop, RequestAt(j).window);
      if (RequestAt(j).window == f.handle && then != nullptr && then->shown && !f.shown)
        return true;
    }
    return false;
  }

  // Asked while shown, and hidden since (in the desktop that `f` is of).
  bool HidInAnswer(const Facts& f) const {
    for (const FakeSystem::Request& r : system_.requests) {
      const Facts* then = In(r.desktop, r.window);
      if (r.window == f.handle && then != nullptr && then->shown && !f.shown) return true;
    }
    return false;
  }

  // The top of its chain of owners in its process, in the final desktop.
  const Facts* Root(const std::vector<Facts>& desktop, const Facts& f) const {
    const Facts* top = &f;
    for (const Facts* up = In(desktop, f.owner); up != nullptr && up->process == f.process;
         up = In(desktop, up->owner)) {
      top = up;
    }
    return top;
  }

  // A window of a tree that holds a titled window, now or when the call began.
  bool OfATree(const Facts& f) const {
    if (!tool_processes_.contains(f.process)) return false;
    for (const std::vector<Facts>* desktop : {&call_.before, &call_.after}) {
      const Facts* mine = In(*desktop, f.handle);
      if (mine != nullptr && OfATreeIn(*desktop, *mine)) return true;
    }
    return false;
  }

  // Whether the call may leave `f` behind before the deadline: an untitled
  // window that hid in answer, or one that goes with its owner. (A titled
  // window's answer is in only once it has gone.)
  bool Settled(const Facts& f) const {
    if (!f.titled && HidInAnswer(f)) return true;
    const std::vector<Facts>& d = call_.after;
    const Facts* owner = In(d, f.owner);
    const bool asked =
        std::any_of(system_.requests.begin(), system_.requests.end(),
                    [&](const FakeSystem::Request& r) { return r.window == f.handle; });
    return !f.shown && !f.titled && !asked && owner != nullptr && owner->process == f.process &&
           owner->thread == f.thread;
  }

  // Whether `f` is of a tree that the call deals with, in the desktop `d`:
  // under the topmost owner in its process of a titled window, unless that
  // top is owned by a window of such a tree (then the titled window is that
  // tree's question).
  bool OfATreeIn(const std::vector<Facts>& d, const Facts& f) const {
    std::set<WindowHandle> tops;
    std::vector<const Facts*> owned_elsewhere;
    for (const Facts& g : d) {
      if (!g.titled) continue;
      const Facts* top = Root(d, g);
      if (In(d, top->owner) == nullptr) {
        tops.insert(top->handle);
      } else {
        owned_elsewhere.push_back(top);
      }
    }
    while (!owned_elsewhere.empty()) {
      std::erase_if(owned_elsewhere, [&](const Facts* top) {
        return tops.contains(Root(d, *In(d, top->owner))->handle);
      });
      if (owned_elsewhere.empty()) break;
      tops.insert(owned_elsewhere.front()->handle);
      owned_elsewhere.erase(owned_elsewhere.begin());
    }
    return tops.contains(Root(d, f)->handle);
  }

  const FakeSystem& system_;
  const CallSeen& call_;
  std::set<std::uint32_t> tool_processes_;
};

// Runs ExitSigtest on `system`, keeping its history.
inline CallSeen RunExitSigtest(FakeSystem& system) {
  system.SettleNow();
  system.BeginHistory();
  CallSeen call{system.Desktop(), {}, system.now(), 0};
  tool_control::ExitSigtest(system);
  call.returned_ms = system.now();
  system.SettleNow();
  call.after = system.Desktop();
  return call;
}

}  // namespace sigtest::testing
