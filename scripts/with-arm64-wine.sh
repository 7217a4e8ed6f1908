#!/usr/bin/env bash
# Runs a command with the build's own arm64 Wine prefix, for ARM64 Windows
# programs: Debian's arm64 Wine (scripts/get-arm64-wine.sh) under
# qemu-aarch64-static, no binfmt_misc. The prefix, build/wineprefix-arm64, is
# made on first use with the windowless "null" graphics driver; the arm64
# wineserver is started once for the whole command and stopped at the end.
#   scripts/with-arm64-wine.sh COMMAND [ARG...]
# The command finds the emulated Wine's loader as $SIGTEST_ARM64_WINE (what
# scripts/arm64-wine-run.sh runs programs with) and its wineserver as
# $WINESERVER.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sysroot=$("$root/scripts/get-arm64-wine.sh")
export SIGTEST_ARM64_WINE=$sysroot/usr/lib/wine/wine64-qemu
export WINESERVER=$sysroot/usr/lib/wine/wineserver
export WINEPREFIX="${SIGTEST_ARM64_WINEPREFIX:-$root/build/wineprefix-arm64}"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

stop_server() { "$WINESERVER" -k >/dev/null 2>&1 || true; }

if [ ! -f "$WINEPREFIX/.sigtest-ready" ]; then
  echo "Preparing the arm64 Wine prefix $WINEPREFIX" >&2
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # The null driver from the first start on: the sysroot has no X11 library,
  # so the default driver cannot even load, and with no driver the desktop
  # that every process waits for is never made.
  cat >"$WINEPREFIX/user.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Wine\\Drivers]
"Graphics"="null"
REG
  trap stop_server EXIT
  "$WINESERVER" -p
  "$SIGTEST_ARM64_WINE" wineboot --init </dev/null >/dev/null 2>&1
  # The server saves the registry as it stops.
  "$WINESERVER" -k || true
  "$WINESERVER" -w
  trap - EXIT
  touch "$WINEPREFIX/.sigtest-ready"
fi

trap stop_server EXIT
"$WINESERVER" -p
# Wine's own background processes start with the first program; start them
# now, apart from the command's output (see scripts/with-wine.sh).
"$SIGTEST_ARM64_WINE" cmd /c exit </dev/null >/dev/null 2>&1
"$@"
