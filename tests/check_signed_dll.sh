#!/usr/bin/env bash
# Signs a copy of the DLL with a throwaway self-signed certificate, as
# `make dist` signs with a team's own (scripts/sign-dlls.sh), and checks that
# osslsigncode verifies it and that it still loads and passes a short run of
# the Wine tests, through RUNNER (the build's emulator, scripts/wine-run.sh
# with its prefix).
#   check_signed_dll.sh DLL E2E_TESTS_EXE STAND_IN_TOOL_EXE RUNNER...
set -euo pipefail
dll=$(realpath "$1")
e2e=$2
tool=$3
runner=("${@:4}")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/tests/make_throwaway_certificate.sh" "$work"

mkdir "$work/unsigned"
cp "$dll" "$work/unsigned/SigTestIntegrator.dll"
SIGN_PKCS12=$work/cert.p12 SIGN_PASSWORD_FILE=$work/password \
  "$root/scripts/sign-dlls.sh" "$work/unsigned" "$work/signed" SigTestIntegrator.dll
signed=$work/signed/SigTestIntegrator.dll
if cmp -s "$dll" "$signed"; then
  echo "FAILED: signing left the DLL as it was"
  exit 1
fi
osslsigncode verify -CAfile "$work/cert.pem" -in "$signed" | grep -E "^(Signer|Number|Succeeded)" || {
  echo "FAILED: osslsigncode does not verify the signed DLL"
  exit 1
}
"${runner[@]}" "$e2e" --dll "Z:$(tr / '\\' <<<"$signed")" --tool "$tool" \
  --gtest_filter='DllImage.*:LibraryLoad.*:*ValuesRoundTrip.*:ToolControlE2eTest.OwnedWindowsAreAskedBeforeTheirOwnerAndTheToolEnds'
