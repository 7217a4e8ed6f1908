#!/usr/bin/env bash
# Signs DLLs with Authenticode (SHA-256), with the team's certificate and key
# in a PKCS#12 file, using osslsigncode.
#   SIGN_PKCS12=cert.p12 SIGN_PASSWORD_FILE=password.txt \
#     scripts/sign-dlls.sh FROM_DIR TO_DIR RELATIVE_PATH...
# Each FROM_DIR/RELATIVE_PATH is signed into TO_DIR/RELATIVE_PATH. With
# SIGN_TIMESTAMP_URL set, each signature is also timestamped (RFC 3161) by
# that server, so that it stays valid once the certificate has expired.
set -euo pipefail
from=$1
to=$2
shift 2
: "${SIGN_PKCS12:?the PKCS#12 file of the signing certificate and key}"
: "${SIGN_PASSWORD_FILE:?a file holding the PKCS#12 file\'s password}"
timestamp=()
if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then
  timestamp=(-ts "$SIGN_TIMESTAMP_URL")
fi
for file in "$@"; do
  mkdir -p "$(dirname "$to/$file")"
  rm -f "$to/$file"
  osslsigncode sign -pkcs12 "$SIGN_PKCS12" -readpass "$SIGN_PASSWORD_FILE" -h sha256 \
    -n SigTestIntegrator "${timestamp[@]}" -in "$from/$file" -out "$to/$file" >/dev/null
done
