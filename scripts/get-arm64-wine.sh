#!/usr/bin/env bash
# Unpacks Debian's arm64 Wine, with the arm64 libraries it needs and the arm64
# C library, as build/arm64-sysroot: the root that qemu-aarch64-static's -L
# gives the emulated Wine (scripts/with-arm64-wine.sh). Nothing is installed:
# a private apt set-up under build/arm64-apt (its own lists, cache and an empty
# package status, for arm64 only, from the Debian sources the machine's apt
# already has) downloads the packages, and dpkg -x unpacks them. Quick when
# the sysroot is there already. Prints the sysroot.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
sysroot=$root/build/arm64-sysroot
apt_dir=$root/build/arm64-apt

# Wine itself, taken without the dependencies that its packages declare: most
# of them serve sound, cameras, scanners, video, printing and X11, which a
# console or windowless ("null" graphics driver) program never loads.
wine_packages=(wine wine64 libwine)
# What Wine does load for such programs, with all that these depend on: the C
# library and its loader, the unwinder that ntdll links, and FreeType and
# Fontconfig (with the fonts it brings): without them no process gets a window
# station and desktop, the desktop process never starts, and each process
# that waits for it starts another.
library_packages=(libc6 libunwind8 libfreetype6 libfontconfig1)

# One fetch at a time: the builds' tests start side by side, and each first
# asks for the sysroot; the one that comes second waits and finds it made.
mkdir -p "$root/build"
exec 9>"$root/build/.arm64-sysroot.lock"
flock 9

stamp=$sysroot/.sigtest-ready
wanted="${wine_packages[*]} ${library_packages[*]}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  echo "$sysroot"
  exit 0
fi

echo "Fetching Debian's arm64 Wine into $sysroot" >&2
rm -rf "$apt_dir" "$sysroot"
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,sources.list.d,debs} "$sysroot"
: >"$apt_dir/status"

# The machine's Debian sources, for arm64: each suite and component that its
# apt reads packages from, where Debian signed the release.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
options="arch=arm64"
[ -f "$keyring" ] && options+=" signed-by=$keyring"
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 'Origin: Debian' | sort -u |
  while read -r uri suite component; do
    echo "deb [$options] $uri $suite $component"
  done >"$apt_dir/sources.list"
if [ ! -s "$apt_dir/sources.list" ]; then
  echo "The machine's apt has no Debian source to take arm64 packages from" >&2
  exit 1
fi

# The machine's apt.conf.d still applies (a proxy, for one); only the state,
# the architecture and the sources are this build's own.
cat >"$apt_dir/apt.conf" <<CONF
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
APT::Install-Recommends "false";
APT::Sandbox::User "$(id -un)";
Dir::State "$apt_dir";
Dir::State::lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Acquire::Languages "none";
Acquire::IndexTargets::deb::DEP-11::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons-small::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons-hidpi::DefaultEnabled "false";
Acquire::IndexTargets::deb::CNF::DefaultEnabled "false";
CONF
export APT_CONFIG=$apt_dir/apt.conf

apt-get update -q >&2
# With an empty status, "install --download-only" resolves the libraries'
# whole dependency tree and downloads it into the private cache.
apt-get install -q -y --download-only "${library_packages[@]}" >&2
(cd "$apt_dir/debs" && apt-get download -q "${wine_packages[@]}" >&2)

for deb in "$apt_dir"/cache/archives/*.deb "$apt_dir"/debs/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done

# Wine starts its loader again (for itself and for each new process) and the
# wineserver as files beside the loader, by exec. Under qemu-user with no
# binfmt_misc an arm64 file cannot be exec'd, and the package's wineserver
# script would start the machine's own (amd64) wineserver. Two shell scripts,
# which the kernel does run, start both through qemu: the loader is started
# under the name wine64-qemu (qemu's -0), so that Wine, which execs the file
# of its own name beside it, comes back to the script each time.
wine_bin=$sysroot/usr/lib/wine
cat >"$wine_bin/wine64-qemu" <<'SCRIPT'
#!/bin/sh
sysroot=$(cd "$(dirname "$0")/../../.." && pwd)
exec qemu-aarch64-static -L "$sysroot" -0 "$0" "$sysroot/usr/lib/wine/wine64" "$@"
SCRIPT
cat >"$wine_bin/wineserver" <<'SCRIPT'
#!/bin/sh
sysroot=$(cd "$(dirname "$0")/../../.." && pwd)
exec qemu-aarch64-static -L "$sysroot" "$sysroot/usr/lib/wine/wineserver64" "$@"
SCRIPT
chmod +x "$wine_bin/wine64-qemu" "$wine_bin/wineserver"
# Without a cache of its own, the arm64 dynamic loader would read the
# machine's (amd64) /etc/ld.so.cache; an empty one is ignored.
: >"$sysroot/etc/ld.so.cache"
echo "$wanted" >"$stamp"
echo "$sysroot"
