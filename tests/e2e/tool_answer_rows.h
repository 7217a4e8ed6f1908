// The stand-in tool's cases of the Wine tests, as plain data: the e2e tests
// of the x86 and x64 DLLs and the ARM64 driver (tests/arm64/), which has no
// C++ runtime, run the same rows.
#pragma once

namespace sigtest::testing {

// Many programs answer WM_CLOSE by asking "Save changes?" in a box captioned
// with their own title and owned by the window asked, after the request or
// inside it, and the user answers OK or Cancel.
struct QuestionCase {
  const char* options;  // the stand-in tool's
  bool ok;              // else the user presses Cancel
};

inline constexpr QuestionCase kQuestionCases[] = {
    {.options = "--ask-on-close", .ok = true},
    {.options = "--ask-on-close", .ok = false},
    {.options = "--ask-in-close", .ok = true},
    {.options = "--ask-in-close", .ok = false},
    {.options = "--ask-on-close --no-owner", .ok = true},
    {.options = "--ask-in-close --no-owner", .ok = false},
};

// A main window at work, and whether its work ends so that the tool can.
struct WorkCase {
  const char* options;
  bool ends;
};

inline constexpr WorkCase kWorkCases[] = {
    {"--busy 1000", true},
    {"--busy 1000 --titled-progress", true},
    {"--busy 1000 --no-owner", true},
    {"--busy 0", false},
};

}  // namespace sigtest::testing
