#!/usr/bin/env bash
# Runs a command with a Wine prefix of the build (scripts/wine-prefix.sh
# makes it if it is not there) and one wineserver for the whole command,
# started first and stopped at the end: the demo, the benchmarks, a build's
# whole run of tests. A single test needs none of it: each makes or finds
# its prefix itself (scripts/wine-run.sh).
#   scripts/with-wine.sh [--arm64] COMMAND [ARG...]
# The prefix is build/wineprefix (64-bit, serving 32- and 64-bit programs
# alike), or the one that SIGTEST_WINEPREFIX names (tests that must not share
# windows run side by side, each in its own); with
# SIGTEST_WINEPREFIX_DISPOSABLE=1 that prefix is removed at the end.
# --arm64: for ARM64 programs, with Debian's arm64 Wine under qemu-user
# (scripts/get-arm64-wine.sh), in build/wineprefix-arm64 or the one that
# SIGTEST_ARM64_WINEPREFIX names; the command finds the emulated Wine's
# loader as $SIGTEST_ARM64_WINE and its wineserver as $WINESERVER.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
disposable=
if [ "${1:-}" = --arm64 ]; then
  shift
  wine_env arm64 "${SIGTEST_ARM64_WINEPREFIX:-$root/build/wineprefix-arm64}"
else
  wine_env x86 "${SIGTEST_WINEPREFIX:-$root/build/wineprefix}"
  disposable=${SIGTEST_WINEPREFIX_DISPOSABLE:-}
fi
# What scripts/wine-run.sh, run with no prefix of its own, runs in.
export SIGTEST_WINE_PREFIX_IN_USE=$WINEPREFIX

stop_server() {
  "$wine_server" -k >/dev/null 2>&1 || true
  if [ "$disposable" = 1 ]; then
    "$root/scripts/wine-prefix.sh" remove "$WINEPREFIX"
  fi
}
trap stop_server EXIT
"$wine_server" -p
# Wine's own background processes start with the first program; start them
# now, apart from the command's output, so that nothing waiting for that
# output to end (ctest, a pipe) waits for them too.
"$wine_loader" cmd /c exit </dev/null >/dev/null 2>&1
"$@"
