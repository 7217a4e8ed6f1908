#!/usr/bin/env bash
# Makes a self-signed code-signing certificate for the signing tests, as the
# team's own would be given to `make dist`: DIR/cert.pem (to verify with),
# DIR/cert.p12 (certificate and key) and DIR/password (the PKCS#12 file's).
#   make_throwaway_certificate.sh DIR
set -euo pipefail
dir=$1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$dir/key.pem" -out "$dir/cert.pem" \
  -subj "/CN=SigTestIntegrator throwaway test certificate" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null
printf throwaway >"$dir/password"
openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/cert.p12" \
  -passout "file:$dir/password"
