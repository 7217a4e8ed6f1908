#!/usr/bin/env bash
# Runs a Windows program under Wine (inside scripts/with-wine.sh), its output
# through a file, and ends with its exit code. This is the build's
# cross-compiling emulator, so ctest runs every Windows test program so.
#   scripts/wine-run.sh PROGRAM [ARG...]
# A Wine system process (services.exe and its kin) that starts while a program
# runs takes the program's standard handles and lives on after it: were they
# the caller's pipe, the caller (ctest, a script) would wait for its end for
# ever. A file has no end to wait for.
set -uo pipefail

# Never the user's own prefix: ctest runs this to list a program's cases too.
: "${WINEPREFIX:?runs inside scripts/with-wine.sh}"
output=$(mktemp)
wine "$@" </dev/null >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit "$status"
