#!/usr/bin/env bash
# Builds the suite and shows the file tools at work on a sample file.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${QUILLON_BUILD:-$PWD/build}/linux
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'HEADER--payload--TRAILER' > sample.bin
printf '........' > target.bin
echo "--- carvex sample.bin 8 7 payload.bin"
"$out/tools/carvex/carvex" sample.bin 8 7 payload.bin </dev/null
echo "--- splyce target.bin payload.bin 0x1 0 0"
"$out/tools/splyce/splyce" target.bin payload.bin 0x1 0 0 </dev/null
echo "target.bin now holds: $(cat target.bin)"
echo "--- mensor '*.bin' 7 /set=FOUND"
"$out/tools/mensor/mensor" '*.bin' 7 /set=FOUND </dev/null
