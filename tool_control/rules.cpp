// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

#include "tool_control/rules.h"

#include <algorithm>
#include <cstdint>

#include "tool_control/tool_control.h"

namespace sigtest::tool_control {

// ---------------------------------------------------------------- rule 1
// Only what the user could close is asked, and once. A window that no user
// can see or reach and that its owner's thread made goes with its owner.
bool Decisions::GoesWithItsOwner(const Sight& s) const noexcept {
  const Sight* owner = look_.OwnerInTree(s);
  return owner != nullptr && !s.titled && !s.shown && owner->thread == s.thread;
}

// ---------------------------------------------------------------- rule 2
// Nothing is destroyed by a default close unasked. A window is held back by
// what it owns that its close would destroy before the user could answer
// for it: a window the user can see, a titled window, a window of another
// process (and one that went during the look), and a window of its thread
// that would go with it before it is done.
bool Decisions::HeldBack(std::uint32_t place) noexcept { return held_back_[place]; }

// A window that was held back waits the grace once it is free, in which its
// program may end itself or ask its own question.
bool Decisions::InItsGrace(const Remembered& m) const noexcept {
  return m.had_to_wait && (!m.free || now_ - m.free_since < kOwnerGraceMilliseconds);
}

// A window of its owner's thread that is not done: it is held back or in its
// grace, it asked its user, or its answer is not in.
bool Decisions::Unfinished(std::uint32_t place) noexcept {
  const Sight& s = look_.windows[place];
  const Remembered& m = Of(s);
  return held_back_[place] || InItsGrace(m) || m.asked_its_user || (m.asked && !HidInAnswer(s));
}

// ---------------------------------------------------------------- rule 3
// The tool's answer is final for that instance in this call: a window asked
// and still there holds back every later request to its instance, and a
// window that the instance opens after it was first asked is the tool
// answering, as is a window that owns a titled one so opened.
bool Decisions::AwaitsAnswer(std::uint32_t process) const noexcept {
  return std::find(awaiting_.begin(), awaiting_.end(), process) != awaiting_.end();
}

bool Decisions::AskedBefore(const Sight& s) noexcept {
  const Remembered* m = memory_.Find(s.window);
  return m != nullptr && m->asked;
}

// ---------------------------------------------------------------- rule 4
// Questions are the user's: a titled window over an owner that is disabled,
// or that the call has asked or waited for, is the tool asking its user. (A
// titled window of another process over a window of a tree is not of the
// trees at all: the look leaves it out, and it holds back its owner.)
bool Decisions::IsTheUsersQuestion(const Sight& s) noexcept {
  const Sight* owner = look_.OwnerInTree(s);
  if (!s.titled || owner == nullptr) return false;
  const Remembered& o = Of(*owner);
  return !owner->enabled || o.asked || o.waited_for;
}

// ---------------------------------------------------------------- rule 5
// Hiding is an answer when it lasts: an untitled window asked while shown and
// hidden for a poll since counts as gone (one on its way out hides for a
// moment, and one may ask its user once hidden). A titled window's answer is
// in only once it has gone: hidden, it holds back its instance and its owners
// to the deadline.
bool Decisions::HidInAnswer(const Sight& s) noexcept {
  const Remembered& m = Of(s);
  return !s.titled && m.asked && m.shown_when_asked && m.hiding && !m.asked_its_user &&
         now_ - m.hidden_since >= kSurvivorPollMilliseconds;
}

// ---------------------------------------------------------------- rule 6
// A disabled window is waited for, at work or asking; what it owns meanwhile
// is its work or its question.
bool Decisions::OwnersWork(const Sight& s) const noexcept {
  const Sight* owner = look_.OwnerInTree(s);
  return owner != nullptr && !owner->enabled;
}

// ---------------------------------------------------------------- rule 8
// The whole tree ends: a window that no user can see or reach, made by
// another thread than its owner's, would not go with its owner. It is asked
// once its owner has gone (or hid in answer, which counts as gone), never
// before: its owner's close may ask the user, and a Cancel keeps it.
bool Decisions::WaitsForItsOwner(const Sight& s) noexcept {
  const Sight* owner = look_.OwnerInTree(s);
  return owner != nullptr && !s.titled && !s.shown && owner->thread != s.thread &&
         !CountsAsGone(*owner);
}

// It hid in answer, or goes with an owner that counts as gone.
bool Decisions::CountsAsGone(const Sight& s) noexcept {
  const Sight* at = &s;
  for (std::uint32_t steps = 0; at != nullptr && steps < look_.windows.size(); ++steps) {
    if (HidInAnswer(*at)) return true;
    if (!GoesWithItsOwner(*at)) return false;
    at = look_.OwnerInTree(*at);
  }
  return false;
}

// ------------------------------------------------------------ the decisions

bool Decisions::Make() noexcept {
  const bool room = std::all_of(look_.windows.begin(), look_.windows.end(), [this](const Sight& s) {
    return held_back_.Append(s.owns_foreign) != nullptr;
  });
  if (!room) return false;
  HoldBack();
  Remember();
  return NoteAwaitedAnswers();
}

// Rule 2: what each window owns that must go first, also through the windows
// that would go with it.
void Decisions::HoldBack() noexcept {
  const List<Sight>& windows = look_.windows;
  for (const Sight& s : windows) {
    if (!Look::InATree(s) || look_.OwnerInTree(s) == nullptr) continue;
    if (s.titled || s.shown) held_back_[s.owner_at] = true;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::uint32_t place = 0; place < windows.size(); ++place) {
      const Sight& s = windows[place];
      if (!Look::InATree(s) || !GoesWithItsOwner(s) || held_back_[s.owner_at]) continue;
      if (Unfinished(place)) {
        held_back_[s.owner_at] = true;
        changed = true;
      }
    }
  }
}

// Rule 3: the instances with an answer not yet in; also that of a window
// asked that is now another tree's question (its owner's tree is one now).
bool Decisions::NoteAwaitedAnswers() noexcept {
  return std::all_of(look_.windows.begin(), look_.windows.end(), [this](const Sight& s) {
    const bool awaited = Look::InATree(s) ? Of(s).asked && !HidInAnswer(s) : AskedBefore(s);
    return !awaited || AwaitsAnswer(s.process) || awaiting_.Append(s.process) != nullptr;
  });
}

// What this look saw that later ones decide by.
void Decisions::Remember() noexcept {
  for (std::uint32_t place = 0; place < look_.windows.size(); ++place) {
    const Sight& s = look_.windows[place];
    if (!Look::InATree(s)) continue;
    Remembered& m = Of(s);
    if (!s.enabled) m.waited_for = true;  // rule 6
    if (held_back_[place]) {              // rule 2
      m.had_to_wait = true;
      m.free = false;
    } else if (m.had_to_wait && !m.free) {
      m.free = true;
      m.free_since = now_;
    }
    if (m.asked && m.shown_when_asked) {  // rule 5
      if (s.shown) {
        m.hiding = false;
      } else if (!m.hiding) {
        m.hiding = true;
        m.hidden_since = now_;
      }
    }
    if (s.titled && m.opened_in_answer) {  // rule 3
      if (const Sight* owner = look_.OwnerInTree(s)) Of(*owner).asked_its_user = true;
    }
  }
}

bool Decisions::MayAsk(std::uint32_t place) noexcept {
  const Sight& s = look_.windows[place];
  const Remembered& m = Of(s);
  if (m.asked || GoesWithItsOwner(s)) return false;          // rule 1
  if (HeldBack(place) || InItsGrace(m)) return false;        // rule 2
  if (m.opened_in_answer || m.asked_its_user) return false;  // rule 3
  if (AwaitsAnswer(s.process)) return false;                 // rule 3
  if (IsTheUsersQuestion(s)) return false;                   // rule 4
  if (!s.enabled || OwnersWork(s)) return false;             // rule 6
  return !WaitsForItsOwner(s);                               // rule 8
}

Sight* Decisions::NextToAsk() noexcept {
  if (!look_.complete) return nullptr;
  for (std::uint32_t place = 0; place < look_.windows.size(); ++place) {
    if (Look::InATree(look_.windows[place]) && MayAsk(place)) return &look_.windows[place];
  }
  return nullptr;
}

// Rule 7: the call returns once every window it deals with has gone, has
// hidden in answer, or goes with its owner.
bool Decisions::Done() noexcept {
  return look_.complete &&
         std::all_of(look_.windows.begin(), look_.windows.end(), [this](const Sight& s) {
           return !Look::InATree(s) || HidInAnswer(s) || (GoesWithItsOwner(s) && !Of(s).asked);
         });
}

std::uint64_t Decisions::GraceLeft() noexcept {
  std::uint64_t left = 0;
  for (const Sight& s : look_.windows) {
    if (!Look::InATree(s)) continue;
    const Remembered& m = Of(s);
    if (m.asked || !m.had_to_wait || !m.free) continue;
    const std::uint64_t ends = m.free_since + kOwnerGraceMilliseconds;
    if (ends > now_ && (left == 0 || ends - now_ < left)) left = ends - now_;
  }
  return left;
}

bool Decisions::JustBegun(const Sight& s) noexcept {
  const Remembered& m = Of(s);
  if (m.asked) return m.asked_at + kSurvivorPollMilliseconds > now_;
  return m.had_to_wait && m.free && now_ - m.free_since < kSurvivorPollMilliseconds;
}

}  // namespace sigtest::tool_control
