// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "tool_control/tool_control.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace sigtest::tool_control {
namespace {

using platform::WindowHandle;

// ------------------------------------------------------------------ the record
//
// ExitSigtest keeps, for one call, what it knows of each window of the
// tool's trees, and decides each step from one look at all of them: which
// exist, who owns them, which are shown, enabled or titled. The invariants
// that the decisions keep are listed in tool_control.h; README.md states them.

// What the call keeps of a window from look to look.
enum Kept : std::uint16_t {
  kMetBefore = 1 << 0,       // there before its instance (process) was first asked anything
  kAsked = 1 << 1,           // sent WM_CLOSE
  kShownWhenAsked = 1 << 2,  // shown when it was asked
  kWaitedFor = 1 << 3,       // seen disabled
  kHasBeenHeld = 1 << 4,     // has owned a window that had to go before it
  kFree = 1 << 5,            // free_since_ms holds since when it has owned none
  kAnswering = 1 << 6,       // has owned a titled window that opened after its instance was asked
  kStays = 1 << 7,           // a titled window below it hid in answer: the tool stays
  kCutOff = 1 << 8,          // its owner, of its tree, found no room in the record
  kHiding = 1 << 9,          // asked while shown, and hidden since hidden_since_ms
};

// What the last look read of it.
enum Seen : std::uint16_t {
  kPresent = 1 << 0,
  kShown = 1 << 1,
  kEnabled = 1 << 2,
  kTitled = 1 << 3,
  kHeld = 1 << 4,        // owns a window that must go before it is asked
  kOwnsTitled = 1 << 5,  // owns a titled window
  // A hidden window of its thread that it owns, which its close would destroy,
  // is not done: it owns windows, is in its grace, or is answering.
  kBlockedBelow = 1 << 6,
  // Asked while shown, and hidden for a poll since: hiding is its answer. A
  // window on its way out hides for a moment before it goes.
  kHidInAnswer = 1 << 7,
};

struct Known {
  WindowHandle window;
  WindowHandle owner;  // as the last look read it
  std::uint32_t process;
  std::uint32_t thread;
  std::uint32_t free_since_ms;  // on the call's clock
  std::uint32_t hidden_since_ms;
  std::uint32_t order;  // its place in the last look's z-order
  std::uint16_t kept;
  std::uint16_t seen;
};

class Record {
 public:
  // Entries are written before they are read, so none is cleared: a call
  // that finds nothing does not pay for the storage.
  Record() noexcept {}  // NOLINT(modernize-use-equals-default): keeps entries_ unset

  [[nodiscard]] Known* Find(WindowHandle window) noexcept {
    Known* const found =
        std::find_if(begin(), end(), [&](const Known& k) { return k.window == window; });
    return found != end() ? found : nullptr;
  }
  // nullptr when there is no room left.
  Known* Add(WindowHandle window, platform::WindowCreator creator, std::uint16_t kept) noexcept {
    if (count_ == entries_.size()) return nullptr;
    Known& entry = entries_[count_++];
    entry = {window, nullptr, creator.process, creator.thread, 0, 0, 0, kept, 0};
    return &entry;
  }
  [[nodiscard]] Known* begin() noexcept { return entries_.data(); }
  [[nodiscard]] Known* end() noexcept { return entries_.data() + count_; }

 private:
  std::array<Known, kMostWindowsDealtWith> entries_;
  std::size_t count_ = 0;
};

struct Call {
  explicit Call(platform::System& s) noexcept : system(s), start_ms(s.MonotonicMilliseconds()) {}

  platform::System& system;
  const std::uint64_t start_ms;
  std::uint64_t slept_ms = 0;
  Record record;
  // This look saw all it had to: no search was cut short.
  bool complete = true;
  // A window of the tool's trees found no room in the record: the call goes
  // on with what it keeps, but cannot tell when the tool has gone.
  bool unrecorded = false;
  // A request was still being handled at the deadline.
  bool over = false;
  // What the last enumeration met, folded into one number; and how many looks
  // in a row have met the same windows, none of them titled.
  std::uint64_t window_set = 0;
  std::uint32_t quiet_looks = 0;
  // How long the last look took: a look that would end past the deadline is
  // not begun.
  std::uint64_t look_ms = 0;

  // Time on the call's clock, counted also in the sleeps asked for, so that a
  // clock that lags behind them cannot keep the call going.
  [[nodiscard]] std::uint64_t Spent() const noexcept {
    return std::max(system.MonotonicMilliseconds() - start_ms, slept_ms);
  }
  [[nodiscard]] std::uint64_t Left() const noexcept {
    return kSurvivorPatienceMilliseconds - std::min(Spent(), kSurvivorPatienceMilliseconds);
  }
};

bool Has(const Known& k, Kept flag) { return (k.kept & flag) != 0; }
bool Has(const Known& k, Seen flag) { return (k.seen & flag) != 0; }

bool HidInAnswer(const Known& k) { return Has(k, kHidInAnswer); }

bool InstanceAsked(Call& call, std::uint32_t process) {
  return std::any_of(call.record.begin(), call.record.end(),
                     [&](const Known& k) { return k.process == process && Has(k, kAsked); });
}

// A window asked and still there holds back every later request to its
// instance until it has gone: its answer is not in yet.
bool InstanceHeld(Call& call, std::uint32_t process) {
  return std::any_of(call.record.begin(), call.record.end(), [&](const Known& k) {
    return k.process == process && Has(k, kPresent) && Has(k, kAsked) && !HidInAnswer(k);
  });
}

// Its owner, when that is a window of the same tree that this look found.
Known* OwnerIn(Call& call, const Known& k) {
  if (k.owner == nullptr) return nullptr;
  Known* owner = call.record.Find(k.owner);
  return owner != nullptr && Has(*owner, kPresent) && owner->process == k.process ? owner : nullptr;
}

Known* Remember(Call& call, WindowHandle window, platform::WindowCreator creator) {
  Known* k =
      call.record.Add(window, creator, InstanceAsked(call, creator.process) ? 0 : kMetBefore);
  if (k == nullptr) call.unrecorded = true;
  return k;
}

// ------------------------------------------------------------------ a look

// A titled window found: it and its owners in its process, up to the first
// one already known or the top, join the record. One with no owner, or
// whose owner is another program's, stands in for its owner.
Known* Adopt(Call& call, WindowHandle titled) {
  platform::System& system = call.system;
  if (Known* known = call.record.Find(titled)) return known;
  const platform::WindowCreator creator = system.CreatorOf(titled);
  if (creator.process == 0) return nullptr;  // gone
  Known* const adopted = Remember(call, titled, creator);
  for (Known* below = adopted; below != nullptr;) {
    const WindowHandle owner = system.OwnerOf(below->window);
    if (owner == nullptr || call.record.Find(owner) != nullptr) break;
    const platform::WindowCreator owners = system.CreatorOf(owner);
    if (owners.process != creator.process) break;
    below->owner = owner;
    Known* const above = Remember(call, owner, owners);
    if (above == nullptr) below->kept |= kCutOff;  // what is above it is unknown
    below = above;
  }
  return adopted;
}

// The titled windows, from the top; `topmost`, when the call has just found
// it, is the first.
void FindTitled(Call& call, WindowHandle topmost) {
  // More titled windows than the record holds, and as many again: a tool
  // that reorders its windows while they are searched cannot keep one
  // search going. A search cut short leaves the look incomplete.
  constexpr std::size_t kMostSearchSteps = 2 * kMostWindowsDealtWith;
  WindowHandle titled = nullptr;
  for (std::size_t step = 0; step < kMostSearchSteps; ++step) {
    titled = step == 0 && topmost != nullptr
                 ? topmost
                 : call.system.FindTopLevelWindow(kToolWindowTitle, titled);
    if (titled == nullptr) return;
    if (Known* k = Adopt(call, titled)) k->seen |= kTitled;
  }
  call.complete = false;
}

// Owned windows met in the enumeration before their owner was known to be
// of the tool's trees: owners lie below what they own.
struct Unplaced {
  WindowHandle window;
  WindowHandle owner;
  std::uint32_t order;
};

struct Enumeration {
  // Only the first unplaced_count are ever read: nothing is cleared.
  explicit Enumeration(Call& c) noexcept : call(&c) {}

  Call* call;
  std::uint32_t order = 0;
  std::array<Unplaced, 64> unplaced;
  std::size_t unplaced_count = 0;
  bool overflowed = false;  // more unplaced windows than kept
  bool joined = false;      // a window joined a tree in this enumeration
  std::uint64_t met = 0;    // the windows met, in order, folded
};

// `window`, owned by `owner`, a window of a tree: it joins the tree, or holds
// back its owner (another program's window, or one the record has no room for).
void Place(Enumeration& e, WindowHandle window, Known& owner, std::uint32_t order) {
  Call& call = *e.call;
  const platform::WindowCreator creator = call.system.CreatorOf(window);
  if (creator.process == 0) return;  // gone meanwhile
  if (creator.process != owner.process) {
    owner.seen |= kHeld;
    return;
  }
  Known* k = Remember(call, window, creator);
  if (k == nullptr) {
    owner.seen |= kHeld;
    return;
  }
  k->owner = owner.window;
  k->order = order;
  k->seen |= kPresent;
  e.joined = true;
}

bool Visit(WindowHandle window, void* context) {
  auto& e = *static_cast<Enumeration*>(context);
  Call& call = *e.call;
  const std::uint32_t order = e.order++;
  e.met = (e.met ^ reinterpret_cast<std::uintptr_t>(window)) * 0x100000001b3U;
  const WindowHandle owner = call.system.OwnerOf(window);
  if (Known* k = call.record.Find(window)) {
    k->owner = owner;
    k->order = order;
    k->seen |= kPresent;
    return true;
  }
  if (owner == nullptr) return true;
  if (Known* owners = call.record.Find(owner)) {
    Place(e, window, *owners, order);
  } else if (e.unplaced_count < e.unplaced.size()) {
    e.unplaced[e.unplaced_count++] = {window, owner, order};
  } else {
    e.overflowed = true;
  }
  return true;
}

// Every top-level window once: which windows of the trees are there, and the
// windows that join them. An owned window met before its owner joined is
// placed once the enumeration is over; when more such windows were met than
// kept, and the trees grew, the enumeration runs again.
void Enumerate(Call& call) {
  for (std::size_t round = 0; round < kMostWindowsDealtWith; ++round) {
    for (Known& k : call.record) k.seen &= kTitled;
    Enumeration e(call);
    call.system.ForEachTopLevelWindow(Visit, &e);
    call.window_set = e.met ^ e.order;
    for (bool placed = true; placed;) {
      placed = false;
      for (std::size_t i = 0; i < e.unplaced_count; ++i) {
        Unplaced& u = e.unplaced[i];
        if (u.window == nullptr) continue;
        if (Known* owner = call.record.Find(u.owner)) {
          Place(e, u.window, *owner, u.order);
          u.window = nullptr;
          placed = true;
        }
      }
    }
    if (!e.overflowed || !e.joined) return;
  }
  call.complete = false;
}

// What `k` is to its owner: a shown window holds it back, and so does a
// hidden one made by another thread, which the owner's going would leave
// behind without an owner; a hidden one of the owner's own thread goes with
// it and holds nothing back. A window of another instance's tree that it
// owns is not ours to close: it holds it back too.
void RelateToOwner(Call& call, const Known& k) {
  Known* owner = OwnerIn(call, k);
  if (owner == nullptr) {
    Known* other = k.owner != nullptr ? call.record.Find(k.owner) : nullptr;
    if (other != nullptr && Has(*other, kPresent)) other->seen |= kHeld;
    return;
  }
  if (Has(k, kShown) || (k.thread != owner->thread && !HidInAnswer(k))) owner->seen |= kHeld;
  if (!Has(k, kTitled)) return;
  owner->seen |= kOwnsTitled;
  if (!Has(k, kMetBefore)) owner->kept |= kAnswering;  // the tool asking, in answer
}

void Relate(Call& call) {
  for (const Known& k : call.record) {
    if (Has(k, kPresent)) RelateToOwner(call, k);
  }
  // A titled window that hid in answer: the tool stays, and nothing above it
  // is asked.
  for (const Known& k : call.record) {
    if (!Has(k, kPresent) || !Has(k, kTitled) || !HidInAnswer(k)) continue;
    std::size_t steps = 0;
    for (Known* up = OwnerIn(call, k); up != nullptr && steps < kMostWindowsDealtWith;
         up = OwnerIn(call, *up), ++steps) {
      up->kept |= kStays;
    }
  }
}

// How long `k` has still to wait once it owns nothing that holds it back: the
// grace, counted from when it was first seen owning nothing, if it had owned
// something.
std::uint64_t GraceLeft(const Known& k, std::uint64_t now) {
  if (!Has(k, kHasBeenHeld)) return 0;
  const std::uint64_t since = k.free_since_ms;
  return since + kOwnerGraceMilliseconds > now ? since + kOwnerGraceMilliseconds - now : 0;
}

// A hidden window goes with its owner, of its thread, so its owner's close
// waits for it as it would itself be waited for: for the windows it owns, its
// grace, and its answer.
void BlockAbove(Call& call, std::uint64_t now) {
  for (bool changed = true; changed;) {
    changed = false;
    for (Known& k : call.record) {
      if (!Has(k, kPresent) || Has(k, kShown)) continue;
      Known* owner = OwnerIn(call, k);
      if (owner == nullptr || owner->thread != k.thread || Has(*owner, kBlockedBelow)) continue;
      const bool pending = Has(k, kHeld) || Has(k, kBlockedBelow) ||
                           (k.kept & (kAnswering | kStays)) != 0 ||
                           (Has(k, kHasBeenHeld) && (!Has(k, kFree) || GraceLeft(k, now) != 0));
      if (pending) {
        owner->seen |= kBlockedBelow;
        changed = true;
      }
    }
  }
}

// Which windows are titled: a search. Windows that have stood unchanged, none
// of them titled nor opened in answer, for two looks are not searched again:
// the owner's grace is waited out in looks that cost an enumeration and no
// more.
void Search(Call& call, WindowHandle first) {
  const std::uint64_t before = call.window_set;
  if (first == nullptr) Enumerate(call);
  // A window that opened since its instance was asked may be a question whose
  // caption is not yet set: while one is there, every look searches.
  const bool titled = std::any_of(call.record.begin(), call.record.end(), [](const Known& k) {
    return Has(k, kTitled) || (Has(k, kPresent) && !Has(k, kMetBefore));
  });
  call.quiet_looks =
      first == nullptr && call.window_set == before && !titled ? call.quiet_looks + 1 : 0;
  if (call.quiet_looks >= 2) return;
  for (Known& k : call.record) k.seen &= static_cast<std::uint16_t>(~kTitled);
  const auto known = static_cast<std::size_t>(call.record.end() - call.record.begin());
  FindTitled(call, first);
  // New trees: what they own is placed by an enumeration.
  if (first != nullptr ||
      call.record.end() - call.record.begin() != static_cast<std::ptrdiff_t>(known)) {
    Enumerate(call);
    // A window that the search found and that went before the enumeration
    // met it was owned by its owner a moment ago: that owner has owned a
    // window, and waits out its grace as it would had a look seen it so.
    for (Known* k = call.record.begin() + known; k != call.record.end(); ++k) {
      if (Has(*k, kPresent)) continue;
      if (Known* owner = OwnerIn(call, *k)) owner->kept |= kHasBeenHeld;
    }
  }
}

// `first`: the topmost titled window, found just now, on the call's first look.
void Look(Call& call, WindowHandle first = nullptr) {
  const std::uint64_t start = call.system.MonotonicMilliseconds();
  call.complete = true;
  call.unrecorded = false;
  for (Known& k : call.record) k.seen &= kTitled;  // as the last look found them
  Search(call, first);
  for (Known& k : call.record) {
    if (!Has(k, kPresent)) continue;
    const platform::WindowState state = call.system.StateOf(k.window);
    if (state.shown) k.seen |= kShown;
    if (state.enabled) k.seen |= kEnabled;
  }
  const auto now = static_cast<std::uint32_t>(call.Spent());
  for (Known& k : call.record) {
    if (!Has(k, kPresent) || !Has(k, kAsked) || !Has(k, kShownWhenAsked)) continue;
    if (Has(k, kShown)) {
      k.kept &= static_cast<std::uint16_t>(~kHiding);
    } else if (!Has(k, kHiding)) {
      k.kept |= kHiding;
      k.hidden_since_ms = now;
    } else if (now - k.hidden_since_ms >= kSurvivorPollMilliseconds) {
      k.seen |= kHidInAnswer;
    }
  }
  Relate(call);
  for (Known& k : call.record) {
    if (!Has(k, kPresent)) continue;
    if (!Has(k, kEnabled)) k.kept |= kWaitedFor;
    if (Has(k, kHeld)) {
      k.kept = static_cast<std::uint16_t>((k.kept | kHasBeenHeld) & ~kFree);
    } else if (Has(k, kHasBeenHeld) && !Has(k, kFree)) {
      k.kept |= kFree;
      k.free_since_ms = now;
    }
  }
  BlockAbove(call, now);
  call.look_ms = call.system.MonotonicMilliseconds() - start;
}

// Whether the user could close `k` now, and the call may ask it.
bool Askable(Call& call, const Known& k, std::uint64_t now) {
  if (!Has(k, kPresent) || !Has(k, kEnabled) || Has(k, kHeld) || Has(k, kBlockedBelow)) {
    return false;
  }
  if (!Has(k, kMetBefore) || (k.kept & (kAsked | kAnswering | kStays | kCutOff)) != 0) {
    return false;
  }
  if (Has(k, kWaitedFor) && Has(k, kOwnsTitled)) return false;  // asking its user
  if (Has(k, kHasBeenHeld) && (!Has(k, kFree) || GraceLeft(k, now) != 0)) return false;
  const Known* owner = OwnerIn(call, k);
  if (owner == nullptr) return true;
  if (!Has(k, kShown) && k.thread == owner->thread) return false;  // goes with its owner
  if (!Has(*owner, kEnabled)) return false;  // its owner's modal box, or its owner's work
  // A titled window over an owner that the call has asked or waited for is
  // the tool asking its user.
  return !Has(k, kTitled) || (owner->kept & (kAsked | kWaitedFor)) == 0;
}

// Sends `k` WM_CLOSE, with a poll (or what is left of the patience) for the
// tool to handle it. A request that takes longer goes on being handled while
// the call looks at other instances.
void Ask(Call& call, Known& k) {
  const std::uint64_t left = call.Left();
  if (left == 0) {
    call.over = true;
    return;
  }
  k.kept |= kAsked;
  if (Has(k, kShown)) k.kept |= kShownWhenAsked;
  const auto timeout =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kSurvivorPollMilliseconds));
  if (!call.system.SendClose(k.window, timeout) && call.Left() == 0) call.over = true;
}

// One request: to the topmost window that the user could close, of an
// instance with no answer outstanding. Its outcome, in that instance or in
// another whose windows its own own, is looked at before the next request.
// True when one was sent.
bool Act(Call& call) {
  if (!call.complete) return false;
  const std::uint64_t now = call.Spent();
  Known* next = nullptr;
  for (Known& k : call.record) {
    if (next != nullptr && k.order > next->order) continue;
    if (Askable(call, k, now) && !InstanceHeld(call, k.process)) next = &k;
  }
  if (next == nullptr) return false;
  Ask(call, *next);
  return true;
}

// Whether every window the call deals with has gone, or has given its answer:
// it hid, or the tool stays. A hidden window of its owner's thread goes with
// its owner and is not waited for.
bool Done(Call& call) {
  if (!call.complete || call.unrecorded) return false;
  return std::all_of(call.record.begin(), call.record.end(), [&](const Known& k) {
    if (!Has(k, kPresent) || HidInAnswer(k) || Has(k, kStays)) return true;
    const Known* owner = OwnerIn(call, k);
    return owner != nullptr && !Has(k, kShown) && !Has(k, kAsked) && owner->thread == k.thread;
  });
}

// How long to sleep before the next look: a poll, or less when a grace ends
// sooner or the patience does; 0 when a look would end past the deadline.
std::uint32_t NextSleep(Call& call) {
  const std::uint64_t now = call.Spent();
  const std::uint64_t left = call.Left();
  if (left <= call.look_ms) return 0;
  std::uint64_t sleep = std::min<std::uint64_t>(kSurvivorPollMilliseconds, left - call.look_ms);
  for (const Known& k : call.record) {
    if (!Has(k, kPresent) || !Has(k, kFree) || Has(k, kAsked)) continue;
    if (const std::uint64_t grace = GraceLeft(k, now); grace != 0) sleep = std::min(sleep, grace);
  }
  return static_cast<std::uint32_t>(sleep);
}

// Whether a window whose grace began less than a poll ago is still there:
// many programs end themselves a moment after their last window has gone.
bool GraceJustBegun(Call& call) {
  const std::uint64_t now = call.Spent();
  return std::any_of(call.record.begin(), call.record.end(), [&](const Known& k) {
    return Has(k, kPresent) && Has(k, kFree) && !Has(k, kAsked) && Has(k, kHasBeenHeld) &&
           now - k.free_since_ms < kSurvivorPollMilliseconds;
  });
}

// Sleeps `ms` before the next look. Right after a window's grace has begun,
// in short naps, from 2 ms doubling, each followed by a glance at whether a
// window of the tool has gone: a program that ends itself then is looked at
// again at once, and pays for neither the grace nor a whole poll.
void SleepUntilTheNextLook(Call& call, std::uint32_t ms) {
  if (!GraceJustBegun(call)) {
    call.system.SleepMilliseconds(ms);
    call.slept_ms += ms;
    return;
  }
  for (std::uint32_t slept = 0, nap = 2; slept < ms; nap *= 2) {
    const std::uint32_t step = std::min(nap, ms - slept);
    call.system.SleepMilliseconds(step);
    call.slept_ms += step;
    slept += step;
    if (slept == ms) return;  // the look is next
    const bool one_gone = std::any_of(call.record.begin(), call.record.end(), [&](const Known& k) {
      return Has(k, kPresent) && call.system.CreatorOf(k.window).process == 0;
    });
    if (one_gone) return;
  }
}

}  // namespace

bool IsRunning(platform::System& system) noexcept {
  return system.FindTopLevelWindow(kToolWindowTitle, nullptr) != nullptr;
}

int ExitSigtest(platform::System& system) noexcept {
  const WindowHandle topmost = system.FindTopLevelWindow(kToolWindowTitle, nullptr);
  if (topmost == nullptr) return 0;
  Call call(system);
  Look(call, topmost);
  for (;;) {
    const bool sent = Act(call);
    if (call.over) return 0;
    if (!sent) {  // else its outcome is looked at before anything else is asked
      if (Done(call)) return 0;
      const std::uint32_t sleep = NextSleep(call);
      if (sleep == 0) return 0;
      SleepUntilTheNextLook(call, sleep);
    } else if (call.Left() <= call.look_ms) {
      return 0;
    }
    Look(call);
  }
}

}  // namespace sigtest::tool_control
