#!/usr/bin/env bash
# Installs what building and testing the suite needs on Debian 12; packages
# already present are left alone, so a warm machine is quick.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config python3 libgtest-dev
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64
  libcue-dev genisoimage clang libclang-rt-14-dev clang-format clang-tidy
  sox time flac
  libmp3lame-dev libminizip-dev zlib1g-dev nettle-dev ffmpeg dpkg-dev lame lintian man-db
  qemu-system-x86 busybox-static kmod
  mame-tools bchunk
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian's source packages (the Windows builds of LAME's DLL, of minizip
# and of nettle's hashes are made from them).
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo "$(dirname "$0")/add-deb-src.sh"

# The Debian kernel that the qemu guests of tests/kernel boot: the package
# linux-image-amd64 depends on, unpacked (never installed) into a cache folder
# outside the tree, with a modules.dep made for it. One version is kept;
# tests/kernel finds it through the link "current".
kernel_cache=${QUILLON_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillon/kernel}
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
kernel_version() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | awk '$1 == "Version:" { print $2; exit }'
}
fetch_kernel() {
  rm -rf "$kdir/deb"
  mkdir -p "$kdir/deb"
  (cd "$kdir/deb" && apt-get download -qq "$kpkg=$kver" 2>&1 | grep -v 'unsandboxed' || true)
  ls "$kdir/deb/"*.deb >/dev/null 2>&1
}
kpkg=$(kernel_package)
kver=$(kernel_version "$kpkg")
kdir="$kernel_cache/${kpkg}_$kver"
if [ -z "$kpkg" ] || [ -z "$kver" ] || [ ! -f "$kdir/.ready" ]; then
  mkdir -p "$kernel_cache"
  rm -rf "$kernel_cache"/linux-image-* "$kernel_cache/current"
  # Old package lists name a kernel the archive no longer has: read them anew.
  if [ -z "$kpkg" ] || [ -z "$kver" ] || ! fetch_kernel; then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    kpkg=$(kernel_package)
    kver=$(kernel_version "$kpkg")
    kdir="$kernel_cache/${kpkg}_$kver"
    if [ -z "$kpkg" ] || [ -z "$kver" ] || ! fetch_kernel; then
      echo "setup.sh: cannot fetch the kernel package linux-image-amd64 depends on" >&2
      exit 1
    fi
  fi
  echo "Unpacking the guest kernel $kpkg $kver into $kernel_cache"
  dpkg-deb -x "$kdir/deb/"*.deb "$kdir/root"
  rm -rf "$kdir/deb"
  depmod -b "$kdir/root" "${kpkg#linux-image-}"
  touch "$kdir/.ready"
fi
ln -sfn "$kdir" "$kernel_cache/current"
