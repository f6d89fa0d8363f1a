#!/usr/bin/env bash
# Installs what building and testing the suite needs on Debian 12; packages
# already present are left alone, so a warm machine is quick.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config python3 libgtest-dev
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64
  libcue-dev genisoimage clang libclang-rt-14-dev
  sox time flac
  libmp3lame-dev libminizip-dev zlib1g-dev ffmpeg dpkg-dev lame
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

# Debian's source packages (the Windows builds of LAME's DLL and of minizip
# are made from them).
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo "$(dirname "$0")/add-deb-src.sh"
