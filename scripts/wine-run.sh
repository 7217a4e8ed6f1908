#!/usr/bin/env bash
# Runs a Windows program under Wine (inside scripts/with-wine.sh), its output
# through a file, and ends with its exit code. This is the build's
# cross-compiling emulator, so ctest runs every Windows test program so.
#   scripts/wine-run.sh PROGRAM [ARG...]
# A Wine system process (services.exe and its kin) that starts while a program
# runs takes the program's standard handles and lives on after it: were they
# the caller's pipe, the caller (ctest, a script) would wait for its end for
# ever. A file has no end to wait for.
# A program's own crash ends Wine with the exception's code; Wine itself has
# died of a signal (SIGSEGV, SIGBUS) on a loaded machine, once in many runs,
# as a program that had passed was ending. Such a run is shown, as a note,
# and made once more.
set -uo pipefail

# Never the user's own prefix: ctest runs this to list a program's cases too.
: "${WINEPREFIX:?runs inside scripts/with-wine.sh}"
output=$(mktemp)
for attempt in 1 2; do
  wine "$@" </dev/null >"$output" 2>&1
  status=$?
  if [ "$attempt" = 1 ] && { [ "$status" = 139 ] || [ "$status" = 135 ]; }; then
    {
      echo "wine-run: Wine itself died of signal $((status - 128)); what the run printed:"
      sed 's/^/wine-run: | /' "$output"
      echo "wine-run: running it again"
    } >&2
    continue
  fi
  break
done
cat "$output"
rm -f "$output"
exit "$status"
