// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// Presence and shutdown of the signal-test tool, known by its top-level window.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace sigtest::tool_control {

// The tool's top-level window title. The window manager compares titles
// without regard to case, so "SIGNAL TEST" is the tool too.
inline constexpr char kToolWindowTitle[] = "Signal Test";

// ExitSigtest looks at the tool's windows again every poll, gives up once the
// patience has passed since the call began (looking, sleeping and requests
// alike), and asks a window that owned a shown window only once it has owned
// none for the grace, in which a program may end itself or ask its own
// question.
inline constexpr std::uint32_t kSurvivorPollMilliseconds = 20;
inline constexpr std::uint64_t kSurvivorPatienceMilliseconds = 5000;
inline constexpr std::uint64_t kOwnerGraceMilliseconds = 100;

// True when a top-level window titled "Signal Test" exists.
[[nodiscard]] bool IsRunning(platform::System& system) noexcept;

// Closes the tool as its user would, and takes what the tool answers; always
// returns 0. It deals with the trees of windows under the topmost owner, in
// its process, of each titled window, asking leaves before their owners and
// siblings in z-order, by requests posted as a click on the close box is
// queued. It holds these, on every path (README.md, "ExitSigtest", states
// them for callers; tool_control/rules.cpp decides by them):
//  1. only what the user could close is asked, and once;
//  2. nothing is destroyed by a default close unasked;
//  3. the tool's answer is final for that instance in this call;
//  4. questions are the user's;
//  5. hiding is an answer when it lasts;
//  6. a disabled window is waited for;
//  7. one deadline;
//  8. the whole tree ends.
int ExitSigtest(platform::System& system) noexcept;

}  // namespace sigtest::tool_control
