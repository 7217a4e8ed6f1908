# Sourced by the scripts that run Wine (with-wine.sh, wine-run.sh,
# wine-prefix.sh): the settings that every Wine of the build runs with.
#   wine_settings x86|arm64
#       exports the settings (WINEARCH, WINEDEBUG, no display) and sets
#       $wine_loader and $wine_server: Debian's Wine for x86 and x64
#       programs; for ARM64 ones Debian's arm64 Wine under qemu-user
#       (scripts/get-arm64-wine.sh), exported as $SIGTEST_ARM64_WINE and
#       $WINESERVER too
#   wine_env x86|arm64 PREFIX
#       the same, with WINEPREFIX=PREFIX, made unless it is ready
#       (scripts/wine-prefix.sh)
#   windows_path PATH
#       prints the Linux path PATH as the programs see it (relative paths
#       are taken from the current folder)
# Expects $root, the source tree.

wine_settings() {
  export WINEARCH=win64
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  if [ "$1" = arm64 ]; then
    local sysroot
    sysroot=$("$root/scripts/get-arm64-wine.sh")
    export SIGTEST_ARM64_WINE=$sysroot/usr/lib/wine/wine64-qemu
    export WINESERVER=$sysroot/usr/lib/wine/wineserver
    wine_loader=$SIGTEST_ARM64_WINE
    wine_server=$WINESERVER
  else
    wine_loader=wine
    wine_server=wineserver
  fi
}

wine_env() {
  wine_settings "$1"
  WINEPREFIX=$(realpath -m "$2")
  export WINEPREFIX
  "$root/scripts/wine-prefix.sh" "$1" "$WINEPREFIX"
}

# Drive Z: is the Linux root, for x86 and arm64 Wine alike (cmake:
# sigtest_windows_path, less its escaping for C literals). Only /usr, /lib
# and /etc differ under arm64 Wine: under qemu's -L they are the sysroot's.
windows_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s\n' "${path//\//\\}"
}
