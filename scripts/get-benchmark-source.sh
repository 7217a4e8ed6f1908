#!/usr/bin/env bash
# Fetches Google Benchmark's source from Debian's source package `benchmark`
# and unpacks it as build/third_party/benchmark (where the win32 and win64
# presets look for it), for the benchmarks' cross builds. Prints that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/as-root.sh
dest=build/third_party
source_dir=$dest/benchmark
if [ -f "$source_dir/CMakeLists.txt" ]; then
  echo "$source_dir"
  exit 0
fi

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

mkdir -p "$source_dir"
(cd "$dest" && apt-get source --download-only benchmark >&2)
tar -xzf "$dest"/benchmark_*.orig.tar.gz -C "$source_dir" --strip-components=1
echo "$source_dir"
