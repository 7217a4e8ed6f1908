// ExitSigtest over generated tools: forests of windows of a few processes and
// threads, shown or hidden, enabled or not, titled or not, each with its own
// answer to WM_CLOSE. Every run is judged by the rules it must keep
// (tests/support/shutdown_invariants.h); a failure shrinks to its smallest
// tool. RC_PARAMS (max_success, seed) sets how many tools and which.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fake_system.h"
#include "tests/support/shutdown_invariants.h"
#include "tool_control/tool_control.h"

namespace sigtest::testing {
namespace {

using Answer = FakeSystem::Answer;

constexpr Answer kAnswers[] = {
    Answer::kClose,           Answer::kIgnore,       Answer::kCloseLater, Answer::kAsk,
    Answer::kAskWhileClosing, Answer::kAskFromOwner, Answer::kHang,       Answer::kReplace,
    Answer::kSaving,          Answer::kHide,         Answer::kWork,       Answer::kHideAndSave,
};
// What answers a user of a tool that closes as asked would see.
constexpr Answer kClosingAnswers[] = {Answer::kClose, Answer::kCloseLater, Answer::kHide};

// One window of a generated tool, as drawn: every choice shrinks towards the
// plainest (no owner, the first tool's process and thread, shown, enabled,
// untitled, closing at once).
struct Drawn {
  int owner = 0;  // 0: none; n: the window drawn n places before (when there is one)
  int process =
      0;           // 0: its owner's (or the first tool's); 1: a second tool's; 2: another program's
  int thread = 0;  // 0: its owner's (or the first); 1: a thread of its own
  bool hidden = false;
  bool disabled = false;
  bool titled = false;
  int answer = 0;  // into the answers drawn from
  int delay = 1;   // into kDelays: 0 is never, for a question
  bool cancel = false;
  bool modeless = false;
  bool unowned_question = false;
  bool asked_before = false;  // its question is up when the call begins (a retry)
  bool then_owner_asks = false;
  int owner_asks = 0;  // 0: no; else its owner asks when it goes, kDelays[owner_asks - 1] later
  int ends_alone = 0;  // 0: no; else it ends kDelays[ends_alone - 1] after its last window goes
  bool on_top = false;
  int enabled_at = 0;  // 0: never; else a disabled window is enabled kDelays[enabled_at - 1] in
  int busy = 0;        // 0: no; else its thread is busy for kDelays[busy] from the start
  bool see_through = false;   // shown, but transparent, click-through or empty
  bool engine_asks = false;   // its question is asked by the tool's engine process
  bool late_caption = false;  // its question's box is captioned a while after it opens
  int helpers = 0;            // hidden windows of its thread that it owns
};

constexpr std::uint64_t kDelays[] = {0, 10, 40, 150, 400, 1200};

void showValue(const Drawn& d, std::ostream& os) {
  os << "{owner " << d.owner << ", process " << d.process << ", thread " << d.thread
     << (d.hidden ? ", hidden" : "") << (d.disabled ? ", disabled" : "")
     << (d.titled ? ", titled" : "") << ", answer " << d.answer << ", delay " << d.delay
     << (d.cancel ? ", Cancel" : "") << (d.modeless ? ", modeless" : "")
     << (d.unowned_question ? ", unowned question" : "") << (d.asked_before ? ", asked before" : "")
     << (d.then_owner_asks ? ", then owner asks" : "") << ", owner asks " << d.owner_asks
     << ", ends alone " << d.ends_alone << (d.on_top ? ", on top" : "") << ", enabled at "
     << d.enabled_at << ", busy " << d.busy << (d.see_through ? ", see-through" : "")
     << (d.engine_asks ? ", engine asks" : "") << (d.late_caption ? ", late caption" : "")
     << ", helpers " << d.helpers << "}";
}

// Rarely true, so that most drawn tools have work for the call to do.
rc::Gen<bool> Rarely() { return rc::gen::weightedElement<bool>({{5, false}, {1, true}}); }
rc::Gen<int> UpTo(int count) { return rc::gen::inRange(0, count); }

rc::Gen<Drawn> DrawWindow(int answers) {
  constexpr int kDelayCount = static_cast<int>(std::size(kDelays));
  return rc::gen::build<Drawn>(
      rc::gen::set(&Drawn::owner, UpTo(4)),
      rc::gen::set(&Drawn::process, rc::gen::weightedElement<int>({{6, 0}, {2, 1}, {1, 2}})),
      rc::gen::set(&Drawn::thread, rc::gen::weightedElement<int>({{3, 0}, {1, 1}})),
      rc::gen::set(&Drawn::hidden, Rarely()), rc::gen::set(&Drawn::disabled, Rarely()),
      rc::gen::set(&Drawn::titled),
      // Half of them close at once, as most windows do.
      rc::gen::set(&Drawn::answer, rc::gen::oneOf(rc::gen::just(0), UpTo(answers))),
      rc::gen::set(&Drawn::delay, rc::gen::inRange(1, kDelayCount)), rc::gen::set(&Drawn::cancel),
      rc::gen::set(&Drawn::modeless, Rarely()), rc::gen::set(&Drawn::unowned_question, Rarely()),
      rc::gen::set(&Drawn::asked_before, Rarely()), rc::gen::set(&Drawn::then_owner_asks, Rarely()),
      rc::gen::set(&Drawn::owner_asks, rc::gen::weightedElement<int>({{6, 0}, {1, 1}, {1, 3}})),
      rc::gen::set(&Drawn::ends_alone, rc::gen::weightedElement<int>({{6, 0}, {1, 1}, {1, 2}})),
      rc::gen::set(&Drawn::on_top, Rarely()),
      rc::gen::set(&Drawn::enabled_at, rc::gen::inRange(0, kDelayCount + 1)),
      rc::gen::set(&Drawn::busy, rc::gen::weightedElement<int>({{8, 0}, {1, 2}, {1, 4}})),
      rc::gen::set(&Drawn::see_through, Rarely()), rc::gen::set(&Drawn::engine_asks, Rarely()),
      rc::gen::set(&Drawn::late_caption, Rarely()),
      rc::gen::set(&Drawn::helpers, rc::gen::weightedElement<int>({{40, 0}, {1, 300}})));
}

rc::Gen<std::vector<Drawn>> DrawTool(int answers) {
  return rc::gen::mapcat(rc::gen::inRange(1, 9), [answers](int count) {
    return rc::gen::container<std::vector<Drawn>>(static_cast<std::size_t>(count),
                                                  DrawWindow(answers));
  });
}

constexpr std::uint32_t kFirstTool = 1, kSecondTool = 2, kEngine = 5, kOtherProgram = 9;

// Builds the drawn windows on `system`, as they stand when the call begins.
void Build(FakeSystem& system, const std::vector<Drawn>& drawn, const Answer* answers) {
  std::vector<platform::WindowHandle> handles;
  std::vector<FakeSystem::Window> windows;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const Drawn& d = drawn[i];
    FakeSystem::Window w;
    w.name = "w" + std::to_string(i);
    const bool owned = d.owner != 0 && static_cast<std::size_t>(d.owner) <= i;
    const std::size_t owner = owned ? i - static_cast<std::size_t>(d.owner) : 0;
    w.owner = owned ? handles[owner] : nullptr;
    const FakeSystem::Window* above = owned ? &windows[owner] : nullptr;
    w.process = d.process == 1     ? kSecondTool
                : d.process == 2   ? kOtherProgram
                : above != nullptr ? above->process
                                   : kFirstTool;
    w.thread = d.thread == 1      ? static_cast<std::uint32_t>(i + 2)
               : above != nullptr ? above->thread
                                  : 1;
    // A titled window is the tool, by the title rule: another program has none.
    w.title = d.titled && w.process != kOtherProgram ? tool_control::kToolWindowTitle : "";
    w.shown = !d.hidden;
    w.enabled = !d.disabled;
    w.answer = answers[d.answer];
    w.delay_ms = kDelays[static_cast<std::size_t>(d.delay)];
    w.user = d.cancel ? FakeSystem::UserAnswer::kCancel : FakeSystem::UserAnswer::kOk;
    w.modeless_question = d.modeless;
    w.unowned_question = d.unowned_question;
    w.then_owner_asks = d.then_owner_asks;
    if (d.owner_asks != 0)
      w.owner_asks_after_ms = kDelays[static_cast<std::size_t>(d.owner_asks - 1)];
    if (d.ends_alone != 0)
      w.ends_when_alone_ms = kDelays[static_cast<std::size_t>(d.ends_alone - 1)];
    w.see_through = d.see_through;
    if (d.engine_asks && w.process != kOtherProgram) w.question_process = kEngine;
    if (d.late_caption) w.caption_after_ms = kDelays[2];
    handles.push_back(d.on_top ? system.AddWindowOnTop(w) : system.AddWindow(w));
    windows.push_back(w);
  }
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const Drawn& d = drawn[i];
    if (d.asked_before && windows[i].answer == Answer::kAsk) system.AskNow(handles[i]);
    if (d.busy != 0) system.BusyUntil(handles[i], system.now() + kDelays[d.busy]);
    for (int h = 0; h < d.helpers; ++h) {
      system.AddWindow({.name = windows[i].name + " helper",
                        .owner = handles[i],
                        .process = windows[i].process,
                        .thread = windows[i].thread,
                        .shown = false});
    }
    if (d.disabled && d.enabled_at != 0) {
      const platform::WindowHandle h = handles[i];
      system.At(system.now() + kDelays[static_cast<std::size_t>(d.enabled_at - 1)], [&system, h] {
        if (system.Exists(h)) system.SetEnabled(h, true);
      });
    }
  }
}

// Any tool, any answers: every rule holds.
RC_GTEST_PROP(ExitSigtestOnGeneratedTools, KeepsEveryRule, ()) {
  const auto drawn = *DrawTool(static_cast<int>(std::size(kAnswers)));
  // What a look costs: nothing, or what many windows under Wine's server do.
  const auto look_ms = *rc::gen::element<std::uint64_t>(0, 0, 7, 30);
  FakeSystem system;
  system.enumeration_ms = look_ms;
  system.least_user_ms = 100;  // a question lives for several looks
  Build(system, drawn, kAnswers);
  const CallSeen call = RunExitSigtest(system);
  const ShutdownJudge judge(system, call);
  RC_TAG(system.requests.size() < 3 ? system.requests.size() : 3);
  if (const auto fault = judge.Fault()) RC_FAIL(*fault + judge.Story());
  RC_ASSERT(!system.runaway_search);
}

// A tool all of whose windows close when asked (or hide, for an owned window
// that is not titled), enabled, on any threads, with no other program's
// window among them: its whole tree ends, before the deadline.
RC_GTEST_PROP(ExitSigtestOnGeneratedTools, EndsAToolThatClosesWhenAsked, ()) {
  auto drawn = *DrawTool(static_cast<int>(std::size(kClosingAnswers)));
  for (Drawn& d : drawn) {
    if (d.process == 2 || d.owner != 0) d.process = 0;  // no window of another program's in a tree
    if (d.hidden) d.answer = 0;
    d.disabled = false;
    d.owner_asks = 0;
    d.see_through = false;  // a window no user can see is no window of theirs to close
  }
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    Drawn& d = drawn[i];
    const bool owned = d.owner != 0 && static_cast<std::size_t>(d.owner) <= i;
    if (kClosingAnswers[d.answer] == Answer::kHide && (d.titled || !owned)) d.answer = 0;
    d.delay = std::min(d.delay, 4);  // up to 400 ms
  }
  FakeSystem system;
  Build(system, drawn, kClosingAnswers);
  const CallSeen call = RunExitSigtest(system);
  const ShutdownJudge judge(system, call);
  if (const auto fault = judge.Fault()) RC_FAIL(*fault + judge.Story());
  if (const auto left = judge.LeftOver()) RC_FAIL(*left + judge.Story());
  RC_ASSERT(call.returned_ms - call.started_ms < tool_control::kSurvivorPatienceMilliseconds);
}

}  // namespace
}  // namespace sigtest::testing
