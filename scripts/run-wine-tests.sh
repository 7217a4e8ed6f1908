#!/usr/bin/env bash
# Runs both DLLs' tests under Wine (inside scripts/with-wine.sh), one build
# after the other, and prints the soak's figures.
set -euo pipefail
cd "$(dirname "$0")/.."
for build in build/win32 build/win64; do
  echo "== $build"
  ctest --test-dir "$build" --output-on-failure -E soak
  ctest --test-dir "$build" --output-on-failure -R soak -V | sed -n 's/^[0-9]*: //p'
done
