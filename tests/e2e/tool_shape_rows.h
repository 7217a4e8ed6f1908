// ExitSigtest on the stand-in tool in the shapes of real applications, as
// plain data, which tests/e2e/every_dll_cases.h runs for every DLL.
#pragma once

namespace sigtest::testing {

struct ShapeCase {
  // RunShape leaves this out of its fault texts, so a caller has to add it to tell which row
  // failed.
  const char* what;
  const char* options;  // the stand-in tool's
  // The first character of `answers` then goes to the question left up by the first call, not to a
  // new one: with "OO" the second O answers the next question.
  bool retry;           // a first call gives up with the tool's question up
  // The questions the tool asks while the call runs, answered in turn: 'O'
  // OK, 'C' Cancel, '-' left up.
  const char* answers;
  // Split at single spaces and compared whole, so a missing, extra or reordered role is a fault.
  const char* closes;    // the windows asked, by role, in order
  // The search only moves forward and other lines may lie between, but it stays on a matched line,
  // so the same entry twice would be met by one log line.
  const char* in_order;  // lines (by their start) that the log holds in this order, '|' between
  // Each entry is a prefix tested against the whole log, so a shorter entry forbids more.
  const char* never;     // lines it never holds, '|' between
  // When true, the exit is waited for up to 10 seconds; when false, the tool need only be still
  // running right after the call.
  bool ends;             // the tool's program ends
  // True allows from 100 ms under the patience to 2000 ms over it; false needs a return at least
  // 1000 ms before it ends.
  bool waits_out;        // the call waits out its patience
};

// In every row `ends` and `waits_out` are opposites: a tool that stays keeps the call waiting. In
// the 40 ms row that the user cancels, dialog and main are asked, the owner's question gets 'C',
// and the owner must stay unasked, so "close owner" is under `never`.
inline constexpr ShapeCase kShapeCases[] = {
    {"the main window's close handler opens a Saving window under the owner",
     "--saving-on-close 300", false, "", "dialog main owner", "close main|saving done|close owner",
     "saving torn down", true, false},
    {"the owner asks about the project as soon as the main window has gone",
     "--owner-asks-when-main-goes 0", false, "O", "dialog main",
     "close main|owner question answered OK", "owner question torn down|close owner", true, false},
    {"the owner asks 40 ms after the main window has gone, and the user cancels",
     "--owner-asks-when-main-goes 40", false, "C", "dialog main",
     "close main|owner question answered Cancel", "owner question torn down|close owner", false,
     true},
    {"the owner's box has disabled it before it is titled, and is left up",
     "--owner-asks-when-main-goes 40 --owner-disables-first", false, "-", "dialog main",
     "close main", "owner question torn down|close owner", false, true},
    {"a window opens under the owner while the call runs", "--late-window", false, "",
     "dialog main", "close main", "late torn down|close late|close owner", false, true},
    {"a retry meets the main window's question; the owner asks 50 ms after it goes",
     "--ask-on-close --owner-asks-when-main-goes 50", true, "OO", "dialog main",
     "question answered OK|owner question answered OK", "owner question torn down|close owner",
     true, false},
    {"the user cancels the question that the main window asks in its close handler",
     "--ask-in-close --results --single-instance", false, "C", "dialog main",
     "close main|question answered Cancel", "close results|close single", false, true},
    {"the Options dialog hides itself when asked", "--hide dialog", false, "", "dialog main owner",
     "close dialog|close main|close owner", "", true, false},
    {"a palette in the tool's title hides itself when asked: the tool stays, nothing more asked",
     "--palette --hide palette", false, "", "palette", "close palette",
     "close dialog|close main|close owner", false, true},
    {"the main window works a moment once its palette has gone",
     "--palette --busy-when-palette-goes 300", false, "", "palette dialog main owner",
     "close palette|work done|close main|close owner", "", true, false},
    {"a refusing tool with hundreds of hidden helper windows", "--ignore-close --helpers 300",
     false, "", "dialog", "close dialog", "close main|close helper|close owner", false, true},
    {"the Options dialog is made by a second UI thread", "--dialog-thread", false, "",
     "dialog main owner", "close dialog|close main|close owner", "", true, false},
    {"a hidden window of the main window's is made by a second thread: asked once main has gone",
     "--helper-thread", false, "", "dialog main helper owner",
     "close dialog|close main|close helper|close owner", "", true, false},
    {"the tool's UI thread is busy for a second when asked: each request waits for it",
     "--busy-at-start 1000", false, "", "dialog main owner",
     "start-up done|close dialog|close main|close owner", "", true, false},
    {"the tool sits in the tray: its hidden main window is asked, stays hidden, and the tool stays",
     "--start-hidden --hide main", false, "", "dialog main", "close dialog|close main",
     "close owner", false, true},
    {"the main window hides at once and saves before it goes: the owner is asked after",
     "--hide-and-save 150", false, "", "dialog main owner", "close main|saved|close owner", "",
     true, false},
    {"see-through, click-through and empty windows of the main window's go with it, unasked",
     "--glow", false, "", "dialog main owner", "close dialog|close main|close owner", "close glow",
     true, false},
    {"hundreds of hidden tooltips of the main window's go with it, unasked", "--tooltips 300",
     false, "", "dialog main owner", "close main|close owner", "close tooltip", true, false},
    {"hundreds of dialogs that the owner keeps hidden for reuse go with it, unasked",
     "--helpers 260", false, "", "dialog main owner", "close main|close owner", "close helper",
     true, false},
    {"a worker thread's hidden plot of the main window's, whose question the user cancels",
     "--helper-thread --ask-in-close", false, "C", "dialog main",
     "close main|question answered Cancel", "close helper|close owner", false, true},
    {"a worker thread's hidden plot of the main window's is asked once OK has closed main",
     "--helper-thread --ask-on-close", false, "O", "dialog main helper owner",
     "question answered OK|close helper|close owner", "", true, false},
    {"a wizard whose close asks whether to cancel the run asks its user once", "--wizard", false,
     "O", "main", "close main|cancel question answered OK",
     "cancel question asked again|cancel question torn down", true, false},
};

}  // namespace sigtest::testing
