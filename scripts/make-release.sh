#!/usr/bin/env bash
# Packs dist/win32 and dist/win64 into the release archive
# dist/SigTestIntegrator-<version>-windows.zip with CPack (cmake/release.cmake).
#   scripts/make-release.sh [OUT_DIR]
# The archive is reproducible: CPack takes its entries' times from
# SOURCE_DATE_EPOCH, the time of the commit built (or 1980-01-01 outside a
# Git checkout), and strip-nondeterminism then puts the entries in name order
# and clears the owner that CPack records from the user packing it. Zip
# keeps local times, so the packing runs in UTC.
set -euo pipefail
export TZ=UTC
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/dist}")
build=$root/build/release

epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)
if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset release >/dev/null)
fi
cmake --build "$build" --target sigtest_release_files >/dev/null

# CPack stages the files under the package folder: a fresh one each time.
packing=$(mktemp -d "$build/packing.XXXXXX")
trap 'rm -rf "$packing"' EXIT
(cd "$build" && SOURCE_DATE_EPOCH=$epoch cpack -G ZIP -B "$packing" >/dev/null)
archive=$(cd "$packing" && ls SigTestIntegrator-*-windows.zip)
strip-nondeterminism --type zip --timestamp "$epoch" "$packing/$archive"
mkdir -p "$out"
mv "$packing/$archive" "$out/$archive"
echo "$out/$archive"
