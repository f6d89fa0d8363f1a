#!/usr/bin/env bash
# Builds the MD5 and SHA-1 parts of nettle for mingw-w64 (x86_64) from
# Debian's nettle source, the same code the Linux build links from
# nettle-dev:
#
#   scripts/build-nettle-win.sh <out-dir>
#
# Leaves <out-dir>/include/nettle/{md5.h,sha1.h,nettle-types.h} and
# <out-dir>/lib/libnettle.a; an existing library is kept (the build folder
# is the cache). The source comes from `apt-get source nettle` into
# <out-dir>/src (scripts/add-deb-src.sh gives apt the source archive), or
# from the unpacked tree named by NETTLE_SOURCE_DIR.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 <out-dir>" >&2
    exit 2
fi
out=$(mkdir -p "$1" && cd "$1" && pwd)
lib="$out/lib/libnettle.a"
if [ -s "$lib" ] && [ -s "$out/include/nettle/sha1.h" ]; then
    exit 0
fi
host=x86_64-w64-mingw32
# MINGW_CC: the cross C compiler to use (the build passes its own).
cc=${MINGW_CC:-$host-gcc-posix}
command -v "$cc" >/dev/null || cc=$host-gcc

# shellcheck source=debian-source.sh
. "$(dirname "$0")/debian-source.sh"
src=${NETTLE_SOURCE_DIR:-}
if [ -n "$src" ]; then
    src=$(cd "$src" && pwd)
else
    src=$(debian_source nettle "$out") || exit 1
fi

work="$out/work"
rm -rf "$work"
mkdir -p "$work" "$out/lib" "$out/include/nettle"
objects=()
# The portable C versions (no configure step: nothing here needs config.h).
for f in md5 md5-compress sha1 sha1-compress write-le32 write-be32; do
    "$cc" -O2 -w -I"$src" -c "$src/$f.c" -o "$work/$f.o"
    objects+=("$work/$f.o")
done
"${MINGW_AR:-$host-ar}" rcs "$work/libnettle.a" "${objects[@]}"
cp "$src/md5.h" "$src/sha1.h" "$src/nettle-types.h" "$out/include/nettle/"
mv "$work/libnettle.a" "$lib"
rm -rf "$work"
