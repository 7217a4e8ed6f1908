#!/usr/bin/env bash
# The Wine prefixes of the builds and their tests. Wine's own wineboot makes
# one prefix for each Wine, once (build/wineprefix-template for x86 and x64
# programs, build/wineprefix-arm64-template for ARM64 ones), with the
# windowless "null" graphics driver, and nothing ever runs in it; every
# prefix a test runs in is a copy of it by hard links, a few MB where a
# prefix of its own is 1.3 GB. A prefix is remade when the Wine that it was
# made for has changed.
#   scripts/wine-prefix.sh x86|arm64 PREFIX
#       makes PREFIX unless it is ready (under a lock: tests that start side
#       by side may ask for it at once)
#   scripts/wine-prefix.sh remove PATH
#       stops the wineserver of the prefix PATH, or of each prefix in the
#       folder PATH, and removes PATH
#   scripts/wine-prefix.sh own FOLDER COMMAND [ARG...]
#       runs COMMAND with prefixes of its own in FOLDER, made as it asks for
#       them (SIGTEST_WINEPREFIX=FOLDER/x86, SIGTEST_ARM64_WINEPREFIX=
#       FOLDER/arm64, and those it makes beside them), and removes FOLDER when
#       COMMAND ends, passed, failed or interrupted; ends with its exit code
#
# Only Windows' program and data files (its DLLs, programs, drivers, code
# pages, 1.3 GB) are links: every other file (the registry, the .ini files,
# the update stamp, 3 MB) is a copy. Wine's server saves a registry file
# with one link as a new file that it renames over the old one, but writes
# one with several links in place, so that all its links see it; and a
# program that writes into a file it finds (win.ini) writes it in place. A
# linked one would be written into the template, and every prefix made from
# it (tests/check_wine_prefix.sh). No program of the tests writes into
# Windows' own program files.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
linked=(dll exe sys drv vxd ocx cpl acm ax ds com tlb nls msstyles)

# What a ready prefix of this kind holds in its .sigtest-ready: the kind and
# the Wine it was made for (after wine_settings).
identity() {
  local loader
  loader=$(readlink -f "$(command -v "$wine_loader")")
  echo "$1 $loader $(stat -c '%s %Y' "$loader")"
}

ready() {  # prefix identity
  [ -f "$1/.sigtest-ready" ] && [ "$(cat "$1/.sigtest-ready")" = "$2" ]
}

make_template() {  # kind template identity
  local new=$2.new
  echo "Preparing the Wine prefix $2, which the others are made from" >&2
  rm -rf "$new" "$2"
  mkdir -p "$new"
  # The null driver from the first start on: with no display, the default
  # driver cannot make the desktop that every process waits for (the arm64
  # sysroot has no X11 library at all).
  cat >"$new/user.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Wine\\Drivers]
"Graphics"="null"
REG
  (
    export WINEPREFIX=$new
    trap '"$wine_server" -k >/dev/null 2>&1 || true' EXIT
    "$wine_server" -p
    "$wine_loader" wineboot --init </dev/null >/dev/null 2>&1
    # The server saves the registry as it stops.
    "$wine_server" -k || true
    "$wine_server" -w
    trap - EXIT
  )
  echo "$3" >"$new/.sigtest-ready"
  mv "$new" "$2"
}

make_prefix() {  # kind prefix
  local kind=$1 prefix template id
  prefix=$(realpath -m "$2")
  wine_settings "$kind"
  id=$(identity "$kind")
  ready "$prefix" "$id" && return 0
  mkdir -p "$root/build"
  exec 8>"$root/build/.wineprefix.lock"
  flock 8
  ready "$prefix" "$id" && return 0
  if [ "$kind" = arm64 ]; then
    template=$root/build/wineprefix-arm64-template
  else
    template=$root/build/wineprefix-template
  fi
  ready "$template" "$id" || make_template "$kind" "$template" "$id"
  [ "$prefix" != "$template" ] || return 0
  rm -rf "$prefix" "$prefix.new"
  mkdir -p "$(dirname "$prefix")"
  # Across file systems, where no link can be made, a copy (by reflinks
  # where the file system has them).
  if cp -al "$template" "$prefix.new" 2>/dev/null; then
    local not_linked=() extension
    for extension in "${linked[@]}"; do not_linked+=(! -iname "*.$extension"); done
    (cd "$template" && find . -type f "${not_linked[@]}" -print0 |
      xargs -0 -r cp -p --parents --remove-destination -t "$prefix.new")
  else
    rm -rf "$prefix.new"
    cp -a --reflink=auto "$template" "$prefix.new"
  fi
  mv "$prefix.new" "$prefix"
}

remove() {  # path: a prefix, or a folder of them
  local path marker
  path=$(realpath -m "$1")
  [ -e "$path" ] || return 0
  while IFS= read -r marker; do
    (
      wine_settings "$(cut -d' ' -f1 "$marker")"
      WINEPREFIX=$(dirname "$marker") "$wine_server" -k >/dev/null 2>&1 || true
    ) || true
  done < <(find "$path" -maxdepth 3 -name .sigtest-ready)
  rm -rf "$path"
}

case "${1:-}" in
  x86 | arm64) make_prefix "$1" "$2" ;;
  remove) remove "$2" ;;
  own)
    folder=$(realpath -m "$2")
    shift 2
    remove "$folder"
    mkdir -p "$folder"
    trap 'remove "$folder"' EXIT
    # A signal ends this script through its EXIT trap, which removes the
    # folder; ctest's kill at a test's time limit cannot be caught, so the
    # release build also removes the kit checks' folders after them.
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    status=0
    SIGTEST_WINEPREFIX=$folder/x86 SIGTEST_ARM64_WINEPREFIX=$folder/arm64 "$@" || status=$?
    exit "$status"
    ;;
  *)
    echo "usage: $0 x86|arm64 PREFIX | remove PATH | own FOLDER COMMAND [ARG...]" >&2
    exit 2
    ;;
esac
