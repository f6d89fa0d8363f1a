#!/usr/bin/env bash
# Builds minizip's unzip part for mingw-w64 (x86_64) from Debian's minizip
# source (1.1 with Debian's fixes), against the static zlib of
# libz-mingw-w64-dev:
#
#   scripts/build-minizip-win.sh <out-dir>
#
# Leaves <out-dir>/include/minizip/{unzip.h,ioapi.h,iowin32.h} and
# <out-dir>/lib/libminizip.a; an existing library is kept (the build folder
# is the cache). The source comes from `apt-get source minizip` into
# <out-dir>/src (scripts/add-deb-src.sh gives apt the source archive), or
# from the unpacked tree named by MINIZIP_SOURCE_DIR.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 <out-dir>" >&2
    exit 2
fi
out=$(mkdir -p "$1" && cd "$1" && pwd)
lib="$out/lib/libminizip.a"
if [ -s "$lib" ] && [ -s "$out/include/minizip/unzip.h" ]; then
    exit 0
fi
host=x86_64-w64-mingw32
# MINGW_CC: the cross C compiler to use (the build passes its own).
cc=${MINGW_CC:-$host-gcc-posix}
command -v "$cc" >/dev/null || cc=$host-gcc

# shellcheck source=debian-source.sh
. "$(dirname "$0")/debian-source.sh"
src=${MINIZIP_SOURCE_DIR:-}
if [ -n "$src" ]; then
    src=$(cd "$src" && pwd)
else
    src=$(debian_source minizip "$out") || exit 1
fi

work="$out/work"
rm -rf "$work"
mkdir -p "$work" "$out/lib" "$out/include/minizip"
for f in unzip ioapi iowin32; do
    "$cc" -O2 -w -c "$src/$f.c" -o "$work/$f.o"
done
rm -f "$work/libminizip.a"
"${MINGW_AR:-$host-ar}" rcs "$work/libminizip.a" "$work"/unzip.o "$work"/ioapi.o "$work"/iowin32.o
cp "$src/unzip.h" "$src/ioapi.h" "$src/iowin32.h" "$out/include/minizip/"
mv "$work/libminizip.a" "$lib"
rm -rf "$work"
