// ExitSigtest on the stand-in tool in the shapes of real applications, as
// plain data, which tests/e2e/every_dll_cases.h runs for every DLL.
#pragma once

namespace sigtest::testing {

struct ShapeCase {
  const char* what;
  const char* options;  // the stand-in tool's
  bool retry;           // a first call gives up with the tool's question up
  // The questions the tool asks while the call runs, answered in turn: 'O'
  // OK, 'C' Cancel, '-' left up.
  const char* answers;
  const char* closes;    // the windows asked, by role, in order
  const char* in_order;  // lines (by their start) that the log holds in this order, '|' between
  const char* never;     // lines it never holds, '|' between
  bool ends;             // the tool's program ends
  bool waits_out;        // the call waits out its patience
};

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
    {"a palette in the tool's title hides itself when asked: the tool stays",
     "--palette --hide palette", false, "", "palette dialog", "close palette|close dialog",
     "close main|close owner", false, false},
    {"the main window works a moment once its palette has gone",
     "--palette --busy-when-palette-goes 300", false, "", "palette dialog main owner",
     "close palette|work done|close main|close owner", "", true, false},
    {"a refusing tool with hundreds of hidden helper windows", "--ignore-close --helpers 300",
     false, "", "dialog", "close dialog", "close main|close helper|close owner", false, true},
    {"the Options dialog is made by a second UI thread", "--dialog-thread", false, "",
     "dialog main owner", "close dialog|close main|close owner", "", true, false},
    {"a hidden window of the main window's is made by a second thread", "--helper-thread", false,
     "", "helper dialog main owner", "close helper|close main|close owner", "", true, false},
};

}  // namespace sigtest::testing
