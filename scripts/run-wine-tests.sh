#!/usr/bin/env bash
# Runs both DLLs' tests under Wine (inside scripts/with-wine.sh), one build
# after the other: the soak first, with its figures, then the rest, so that
# ctest's own closing line ends the output; then the release build's tests,
# which run the test kit under Wine. Tests that share a prefix's windows run
# alone (RUN_SERIAL) or one at a time (RESOURCE_LOCK); the rest run beside
# them.
set -euo pipefail
cd "$(dirname "$0")/.."
for build in build/win32 build/win64; do
  echo "== $build"
  ctest --test-dir "$build" --output-on-failure -R soak -V | sed -n 's/^[0-9]*: //p'
  ctest --test-dir "$build" --output-on-failure -E soak --parallel 4
done
echo "== build/release"
ctest --preset release
