#!/usr/bin/env bash
# Runs an ARM64 Windows program, given by its Linux path, under the emulated
# arm64 Wine (inside scripts/with-arm64-wine.sh), its output through a file
# (see scripts/wine-run.sh), and ends with its exit code: the cross-compiling
# emulator of the arm64 build.
#   scripts/arm64-wine-run.sh PROGRAM [ARG...]
#
# Paths. Under qemu's -L the Linux root that the emulated programs see first
# is the sysroot, so Wine cannot tell which drive a Linux path is on, and a
# program named by its Linux path does not start. A Windows path does work:
# drive Z: is the Linux root as under x86 Wine, for every path outside /usr,
# /lib and /etc. So the same rule as x86 Wine holds for arguments: a Linux
# path /a/b/c is Z:\a\b\c (cmake: sigtest_windows_path). This script turns
# PROGRAM into its Z: path itself; for other arguments, callers use
#   scripts/arm64-wine-run.sh --windows-path LINUX_PATH
# which prints the path as the program sees it, or the same rule in cmake.
set -uo pipefail

windows_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s\n' "${path//\//\\}"
}

if [ "${1:-}" = --windows-path ]; then
  windows_path "$2"
  exit 0
fi

program=$(windows_path "$1")
shift
output=$(mktemp)
"$SIGTEST_ARM64_WINE" "$program" "$@" </dev/null >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit "$status"
