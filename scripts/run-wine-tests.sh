#!/usr/bin/env bash
# Runs the DLLs' tests under Wine (inside scripts/with-wine.sh), one build
# after the other: the soak first, with its figures, then the rest, so that
# ctest's own closing line ends the output; then the release build's tests,
# which run the test kit under Wine. Tests that share a prefix's windows run
# alone (RUN_SERIAL) or one at a time (RESOURCE_LOCK); the rest run beside
# them. The ARM64 build's run under arm64 Wine through qemu-user
# (scripts/with-arm64-wine.sh).
# With SIGTEST_TEST_RESULTS set, each ctest run writes JUnit XML there.
set -euo pipefail
cd "$(dirname "$0")/.."
junit() {  # the option that writes a run's JUnit XML as $1.xml, if asked for
  [ -n "${SIGTEST_TEST_RESULTS:-}" ] && echo "--output-junit" "$SIGTEST_TEST_RESULTS/$1.xml"
  return 0
}
for build in build/win32 build/win64; do
  echo "== $build"
  name=$(basename "$build")
  ctest --test-dir "$build" --output-on-failure -R soak -V $(junit "$name-soak") |
    sed -n 's/^[0-9]*: //p'
  ctest --test-dir "$build" --output-on-failure -E soak --parallel 4 $(junit "$name")
done
# The ARM64 DLL's, under the emulated arm64 Wine of a prefix of its own.
echo "== build/arm64"
scripts/with-arm64-wine.sh ctest --test-dir build/arm64 --output-on-failure --parallel 4 \
  $(junit arm64)
echo "== build/release"
ctest --preset release $(junit release)
