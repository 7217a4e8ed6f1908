#!/usr/bin/env bash
# Runs an ARM64 Windows program, given by its Linux path, under the emulated
# arm64 Wine (inside scripts/with-arm64-wine.sh), its output through a file
# (see scripts/wine-run.sh), and ends with its exit code: the cross-compiling
# emulator of the arm64 build.
#   scripts/arm64-wine-run.sh PROGRAM [ARG...]
#
# Paths. Drive Z: is the Linux root, as under x86 Wine, so a Linux path
# /a/b/c is Z:\a\b\c to the program (cmake: sigtest_windows_path, less its
# escaping for C literals). Only /usr, /lib and /etc differ: under qemu's -L
# they are the sysroot's. This script hands PROGRAM to Wine in that form too;
# for other arguments, callers use
#   scripts/arm64-wine-run.sh --windows-path LINUX_PATH
# which prints the path as the program sees it (relative paths are taken
# from the current folder).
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

: "${SIGTEST_ARM64_WINE:?runs inside scripts/with-arm64-wine.sh}"
program=$(windows_path "$1")
shift
output=$(mktemp)
# Listing a program's cases takes a second or two. Emulated Wine has hung
# at a program's start on a loaded machine, once in many runs, with nothing
# printed: a listing that has not ended in a minute is ended, shown as a
# note, and made again, twice at most.
attempts=1 limit=()
for argument in "$@"; do
  if [ "$argument" = --gtest_list_tests ]; then attempts=3 limit=(timeout -k 5 60); fi
done
for ((attempt = 1; attempt <= attempts; attempt++)); do
  "${limit[@]}" "$SIGTEST_ARM64_WINE" "$program" "$@" </dev/null >"$output" 2>&1
  status=$?
  if [ "$attempt" -lt "$attempts" ] && { [ "$status" = 124 ] || [ "$status" = 137 ]; }; then
    echo "arm64-wine-run: no list of cases in a minute (status $status); running it again" >&2
    continue
  fi
  break
done
cat "$output"
rm -f "$output"
exit "$status"
