#!/usr/bin/env bash
# Runs a Windows program under Wine, its output through a file, and ends with
# its exit code. This is the build's cross-compiling emulator, so ctest runs
# every Windows test program so, with the build's own prefix.
#   scripts/wine-run.sh [--arm64] [--prefix PREFIX] PROGRAM [ARG...]
# --prefix runs it in PREFIX, made if it is not there (scripts/wine-prefix.sh),
# inside scripts/with-wine.sh or not: a test always runs in the prefix its
# build gives it, never in the one of the command around it. Without it, the
# program runs in the prefix of the scripts/with-wine.sh around it, and
# never in the user's own. --arm64 runs an ARM64 program, given by its Linux
# path, under arm64 Wine through qemu-user (scripts/arm64-wine-run.sh).
#
# A Wine system process (services.exe and its kin) that starts while a program
# runs takes the program's standard handles and lives on after it: were they
# the caller's pipe, the caller (ctest, a script) would wait for its end for
# ever. A file has no end to wait for.
# Some failures of Wine itself, met now and then on a loaded machine, are
# shown, as a note, and the program is run once more: x86 Wine dying of a
# signal (SIGSEGV, SIGBUS) as a program that had passed was ending, once in
# many runs (a program's own crash ends Wine with the exception's code
# instead); and emulated Wine hanging at a program's start with nothing
# printed, so that a listing of a program's cases (a second or two) that has
# not ended in a minute is ended and made again, twice at most.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
kind=x86
if [ "${1:-}" = --arm64 ]; then
  kind=arm64
  shift
fi
# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
if [ "${1:-}" = --prefix ]; then
  wine_env "$kind" "$2" || exit
  shift 2
else
  # Never the user's own prefix.
  if [ -z "${WINEPREFIX:-}" ] || [ "${SIGTEST_WINE_PREFIX_IN_USE:-}" != "$WINEPREFIX" ]; then
    echo "wine-run: runs with --prefix, or inside scripts/with-wine.sh" >&2
    exit 2
  fi
  wine_settings "$kind"
fi
program=$1
shift
[ "$kind" = x86 ] || program=$(windows_path "$program")

attempts=2 limit=()
for argument in "$@"; do
  if [ "$argument" = --gtest_list_tests ]; then attempts=3 limit=(timeout -k 5 60); fi
done
output=$(mktemp)
for ((attempt = 1; ; attempt++)); do
  "${limit[@]}" "$wine_loader" "$program" "$@" </dev/null >"$output" 2>&1
  status=$?
  why=
  case "$kind $status" in
    "x86 139" | "x86 135") why="Wine itself died of signal $((status - 128))" ;;
    *" 124" | *" 137") [ ${#limit[@]} = 0 ] || why="no list of cases in a minute (status $status)" ;;
  esac
  [ -n "$why" ] && [ "$attempt" -lt "$attempts" ] || break
  {
    echo "wine-run: $why; what the run printed:"
    sed 's/^/wine-run: | /' "$output"
    echo "wine-run: running it again"
  } >&2
done
cat "$output"
rm -f "$output"
exit "$status"
