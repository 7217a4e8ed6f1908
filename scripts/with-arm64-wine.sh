#!/usr/bin/env bash
# Runs a command with the build's own arm64 Wine prefix, for ARM64 Windows
# programs: scripts/with-wine.sh --arm64 (which see).
#   scripts/with-arm64-wine.sh COMMAND [ARG...]
exec "$(dirname "$0")/with-wine.sh" --arm64 "$@"
