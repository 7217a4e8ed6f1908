#!/usr/bin/env bash
# Installs, from Debian 12's packages, whatever the build and the tests need
# and the machine lacks. Quick when everything is there already.
set -euo pipefail

packages=(
  make cmake g++ python3
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386
  openjdk-17-jdk-headless python3-pip
  googletest libgtest-dev libbenchmark-dev librapidcheck-dev
  clang libclang-rt-14-dev clang-format clang-tidy cppcheck
  osslsigncode openssl git
  clang-16 lld-16 llvm-16 mingw-w64-common
  qemu-user-static
)
# Node.js runs the test's validators (scripts/install-node-tools.sh); one that
# is on the PATH already will do.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

. "$(dirname "$0")/as-root.sh"

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
