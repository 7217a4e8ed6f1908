#!/usr/bin/env bash
# The cross-compiling emulator of the arm64 build: runs an ARM64 Windows
# program, given by its Linux path, under the emulated arm64 Wine, as
# scripts/wine-run.sh --arm64 does (which see).
#   scripts/arm64-wine-run.sh [--prefix PREFIX] PROGRAM [ARG...]
# Wine is handed PROGRAM as a Windows path; for other arguments, callers use
#   scripts/arm64-wine-run.sh --windows-path LINUX_PATH
# which prints the path as the program sees it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --windows-path ]; then
  # shellcheck source=wine-env.sh
  source "$root/scripts/wine-env.sh"
  windows_path "$2"
  exit 0
fi
exec "$root/scripts/wine-run.sh" --arm64 "$@"
