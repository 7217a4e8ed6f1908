#!/usr/bin/env bash
# Runs every build's tests side by side: the native and fuzz builds' on
# Linux (which this builds, and lints, first, while the rest run), and under
# Wine the win32, win64, arm64 and release builds', each in Wine prefixes of
# its own (top-level windows are shared by every program in a prefix). Each
# build's output goes into a log that is shown whole, in that order, once all
# have ended. In a Windows build, the soak runs first, with its figures, then
# the rest; tests that share a prefix's windows run one at a time
# (RESOURCE_LOCK), the rest beside them. Each Windows build's run has one
# wineserver, of the build's prefix, from start to end (scripts/with-wine.sh);
# the ARM64 build's under arm64 Wine through qemu-user. The release build's
# run the test kit, each check in prefixes of its own (cmake/release.cmake);
# its two whole runs take longest.
# With SIGTEST_TEST_RESULTS set, each ctest run writes JUnit XML there.
#   scripts/run-tests.sh [BUILD...]   (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
junit() {  # the option that writes a run's JUnit XML as $1.xml, if asked for
  [ -n "${SIGTEST_TEST_RESULTS:-}" ] && echo "--output-junit" "$SIGTEST_TEST_RESULTS/$1.xml"
  return 0
}
in_prefix_of() {  # runs $2... with the wineserver of build $1's prefix
  local prefix
  prefix=$(sed -n 's/^SIGTEST_WINEPREFIX:PATH=//p' "build/$1/CMakeCache.txt")
  if [ "$1" = arm64 ]; then
    SIGTEST_ARM64_WINEPREFIX=$prefix scripts/with-wine.sh --arm64 "${@:2}"
  else
    SIGTEST_WINEPREFIX=$prefix scripts/with-wine.sh "${@:2}"
  fi
}
windows_build() {  # the soak with its figures, then the rest
  ctest --test-dir "build/$1" --output-on-failure -R soak -V $(junit "$1-soak") |
    sed -n 's/^[0-9]*: //p'
  ctest --test-dir "build/$1" --output-on-failure -E soak --parallel 4 $(junit "$1")
}
run_build() {
  case "$1" in
    native) cmake --build build/native -j "${JOBS:-$(nproc)}" && scripts/lint.sh build/native &&
              ctest --preset native --parallel 4 $(junit native) ;;
    fuzz) cmake --build build/fuzz -j "${JOBS:-$(nproc)}" &&
            ctest --preset fuzz --parallel 4 $(junit fuzz) ;;
    win32 | win64) in_prefix_of "$1" windows_build "$1" ;;
    arm64) in_prefix_of arm64 ctest --test-dir build/arm64 --output-on-failure --parallel 4 \
             $(junit arm64) ;;
    release) ctest --preset release --parallel 16 $(junit release) ;;
    *) echo "no build $1" >&2; return 2 ;;
  esac
}
export -f junit windows_build

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(native fuzz win32 win64 arm64 release)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -A pids
for build in "${builds[@]}"; do
  run_build "$build" >"$logs/$build" 2>&1 &
  pids[$build]=$!
done
failed=()
for build in "${builds[@]}"; do
  if wait "${pids[$build]}"; then status=0; else status=$?; fi
  echo "== build/$build"
  cat "$logs/$build"
  [ "$status" = 0 ] || failed+=("build/$build (exit code $status)")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
