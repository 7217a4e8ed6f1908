// The test kit runner's exit codes, apart from runner.h so that a host
// program (tests/constants/print_constants.cpp) reads them without Windows'
// headers.
#pragma once

namespace sigtest::kit {

inline constexpr int kExitPassed = 0;   // every case of every program for this machine ran, passed
inline constexpr int kExitFailed = 1;   // a case or a program failed, or the run was interrupted
inline constexpr int kExitRefused = 2;  // nothing tested: the release, the kit or the results
inline constexpr int kExitIncomplete = 3;  // nothing failed, but not everything ran

}  // namespace sigtest::kit
