#!/usr/bin/env bash
# Fetches Google Benchmark's source from Debian's source package `benchmark`
# and unpacks it in build/third_party, for the benchmarks' cross builds.
# Prints the unpacked folder.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=build/third_party
found=$(ls -d "$dest"/benchmark-*/ 2>/dev/null | head -n 1 || true)
if [ -n "$found" ]; then
  echo "${found%/}"
  exit 0
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if ! apt-get source --download-only --print-uris benchmark >/dev/null 2>&1; then
  echo "Adding Debian's source packages to apt's sources" >&2
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  as_root tee /etc/apt/sources.list.d/sigtest-deb-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  as_root apt-get update -q >&2
fi

mkdir -p "$dest"
(cd "$dest" && apt-get source --download-only benchmark >&2)
tar -xzf "$dest"/benchmark_*.orig.tar.gz -C "$dest"
found=$(ls -d "$dest"/benchmark-*/ | head -n 1)
echo "${found%/}"
