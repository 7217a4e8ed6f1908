#!/usr/bin/env bash
# Packs dist/win32 and dist/win64 into the release archive
# dist/SigTestIntegrator-<version>-windows.zip with CPack (cmake/release.cmake).
#   scripts/make-release.sh [OUT_DIR]
#
# It also packs the test kit, SigTestIntegrator-<version>-windows-tests.zip
# (scripts/pack_tests_kit.py), from the test programs that the Windows builds
# made.
#
# The archive names the commit it was built from. A tree with uncommitted
# changes (to tracked files) is packed as SigTestIntegrator-<version>-dirty,
# never under the release's own name.
#
# Given a certificate (SIGN_PKCS12, SIGN_PASSWORD_FILE and optionally
# SIGN_TIMESTAMP_URL, as scripts/sign-dlls.sh takes them), it also packs
# SigTestIntegrator-<version>-windows-signed.zip, the same files with both
# DLLs signed. The unsigned archive is made either way.
#
# The archive is reproducible: CPack takes its entries' times from
# SOURCE_DATE_EPOCH, the time of the commit built (or 1980-01-01 outside a
# Git checkout), and strip-nondeterminism then puts the entries in name order
# and clears the owner that CPack records from the user packing it. Zip
# keeps local times, so the packing runs in UTC.
set -euo pipefail
export TZ=UTC
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/dist}")

if commit=$(git -C "$root" rev-parse HEAD 2>/dev/null); then
  epoch=$(git -C "$root" log -1 --format=%ct)
  if [ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    tree=clean
  else
    tree=dirty
  fi
else
  commit=unknown epoch=315532800 tree=dirty
fi
name_suffix=""
if [ "$tree" = dirty ]; then
  name_suffix=-dirty
  echo "make-release: the tree has uncommitted changes: packing it as -dirty" >&2
fi

# pack BUILD_DIR DLL_DIR ARCHIVE_SUFFIX: one archive of the DLLs in DLL_DIR.
pack() {
  local build=$1 dlls=$2 archive_suffix=$3
  cmake -S "$root" -B "$build" -DSIGTEST_RELEASE=ON "-DSIGTEST_RELEASE_DLLS=$dlls" \
    "-DSIGTEST_RELEASE_MAPS=$root/build" "-DSIGTEST_RELEASE_COMMIT=$commit" \
    "-DSIGTEST_RELEASE_TREE=$tree" "-DSIGTEST_RELEASE_EPOCH=$epoch" \
    "-DSIGTEST_RELEASE_NAME_SUFFIX=$name_suffix" \
    "-DSIGTEST_RELEASE_ARCHIVE_SUFFIX=$archive_suffix" >/dev/null
  cmake --build "$build" --target sigtest_release_files >/dev/null
  # CPack stages the files under the package folder: a fresh one each time.
  local packing archive
  packing=$(mktemp -d "$build/packing.XXXXXX")
  (cd "$build" && SOURCE_DATE_EPOCH=$epoch cpack -G ZIP -B "$packing" >/dev/null)
  archive=$(cd "$packing" && ls SigTestIntegrator-*.zip)
  strip-nondeterminism --type zip --timestamp "$epoch" "$packing/$archive"
  mkdir -p "$out"
  mv "$packing/$archive" "$out/$archive"
  rm -rf "$packing"
  echo "$out/$archive"
}

pack "$root/build/release" "$root/dist" ""
version=$(sed -n 's/^project(SigTestIntegrator VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
python3 "$root/scripts/pack_tests_kit.py" --version "$version" \
  --release-folder "SigTestIntegrator-$version$name_suffix" --epoch "$epoch" --build "$root/build" \
  --out "$out"
if [ -n "${SIGN_PKCS12:-}" ]; then
  signed=$root/build/release-signed/dlls
  "$root/scripts/sign-dlls.sh" "$root/dist" "$signed" \
    win32/SigTestIntegrator.dll win64/SigTestIntegrator.dll
  pack "$root/build/release-signed" "$signed" -signed
fi
