#!/usr/bin/env bash
# Runs a command with the build's own Wine prefix: made on first use (64-bit,
# serving 32- and 64-bit programs alike, with the windowless "null" graphics
# driver), its wineserver started once for the whole command and stopped at
# the end.
#   scripts/with-wine.sh COMMAND [ARG...]
# SIGTEST_WINEPREFIX names another prefix (tests that must not share windows
# run side by side, each in its own); with SIGTEST_WINEPREFIX_DISPOSABLE=1
# that prefix is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${SIGTEST_WINEPREFIX:-$root/build/wineprefix}"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.sigtest-ready" ]; then
  echo "Preparing the Wine prefix $WINEPREFIX" >&2
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -k || true
  wineserver -w
  touch "$WINEPREFIX/.sigtest-ready"
fi

stop_server() {
  wineserver -k >/dev/null 2>&1 || true
  if [ "${SIGTEST_WINEPREFIX_DISPOSABLE:-}" = 1 ]; then
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
}
trap stop_server EXIT
wineserver -p
# Wine's own background processes start with the first program; start them
# now, apart from the command's output, so that nothing waiting for that
# output to end (ctest, a pipe) waits for them too.
wine cmd /c exit </dev/null >/dev/null 2>&1
"$@"
