#!/usr/bin/env bash
# Builds LAME's own Windows encoder DLL (LAME_ENC.dll, x86_64) from Debian's
# LAME source with mingw-w64:
#
#   scripts/build-lame-win.sh <out-dir>
#
# Leaves <out-dir>/LAME_ENC.dll. The DLL carries its build date, so it is
# built here rather than kept in the tree; an existing <out-dir>/LAME_ENC.dll
# is kept (the build folder is the cache) while it was made by this very
# script (its hash in LAME_ENC.dll.stamp): a changed build is made anew. The source comes from
# `apt-get source lame` into <out-dir>/src (scripts/add-deb-src.sh gives apt
# the source archive), or from the unpacked tree named by LAME_SOURCE_DIR.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 <out-dir>" >&2
    exit 2
fi
out=$(mkdir -p "$1" && cd "$1" && pwd)
dll="$out/LAME_ENC.dll"
stamp="$out/LAME_ENC.dll.stamp"
recipe=$(sha256sum "$0" | cut -d' ' -f1)
if [ -s "$dll" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$recipe" ]; then
    exit 0
fi
host=x86_64-w64-mingw32
# MINGW_CC: the cross C compiler to use (the build passes its own).
cc=${MINGW_CC:-$host-gcc-posix}
command -v "$cc" >/dev/null || cc=$host-gcc

# shellcheck source=debian-source.sh
. "$(dirname "$0")/debian-source.sh"
src=${LAME_SOURCE_DIR:-}
if [ -n "$src" ]; then
    src=$(cd "$src" && pwd)
else
    src=$(debian_source lame "$out") || exit 1
fi

work="$out/work"
rm -rf "$work"
mkdir -p "$work/shim"
# The DLL's sources name <Windows.h> and <Windef.h>; mingw's headers are
# lower case and this file system tells the two apart.
printf '#include <windows.h>\n' >"$work/shim/Windows.h"
printf '#include <windef.h>\n' >"$work/shim/Windef.h"

jobs=$(nproc 2>/dev/null || echo 2)
# Only the encoder library is needed: no front end, no decoder.
(cd "$work" && "$src/configure" --host=$host --build="$(uname -m)-linux-gnu" \
    CC="$cc" CFLAGS="-O2" --disable-shared --enable-static --disable-frontend \
    --disable-decoder --disable-gtktest --disable-dependency-tracking >configure.log 2>&1) || {
    tail -n 30 "$work/configure.log" >&2
    exit 1
}
# LAME reports SSE (and then quantizes with its single-precision SSE code)
# when _M_X64 is defined: MSVC's macro, which mingw-w64's headers define as
# well. gcc on Linux never defines it, so Linux's LAME runs the C code; the
# DLL must run the same code for both platforms to write the same MP3 files.
# make takes a util.c in the build folder before the source's.
sed 's/defined( _M_X64 ) || //' "$src/libmp3lame/util.c" >"$work/libmp3lame/util.c"
if grep -q "_M_X64" "$work/libmp3lame/util.c"; then
    echo "build-lame-win.sh: util.c still tests _M_X64" >&2
    exit 1
fi
make -C "$work/libmp3lame" -j "$jobs" >"$work/make.log" 2>&1 || {
    tail -n 30 "$work/make.log" >&2
    exit 1
}
"$cc" -O2 -Wno-attributes -I"$work/shim" -I"$src/include" -I"$src/libmp3lame" -I"$work" \
    -c "$src/Dll/BladeMP3EncDLL.c" -o "$work/BladeMP3EncDLL.o"
# Static runtime: the DLL needs nothing beyond the system's own DLLs.
"$cc" -shared -static -s -o "$work/LAME_ENC.dll" "$work/BladeMP3EncDLL.o" \
    "$src/Dll/BladeMP3EncDLL.def" "$work/libmp3lame/.libs/libmp3lame.a"
mv "$work/LAME_ENC.dll" "$dll"
echo "$recipe" >"$stamp"
rm -rf "$work"
