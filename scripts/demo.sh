#!/usr/bin/env bash
# The main job on the built-in virtual drive: builds the suite, puts a PC
# Engine game (a table of contents from the built-in game table) and a music
# CD with CD-TEXT into two virtual drives, rips both with Quillon and shows
# the image folders.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${QUILLON_BUILD:-$PWD/build}/linux
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" >/dev/null
work=${QUILLON_DEMO_DIR:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
cat > drives.conf <<'CONF'
# A PC Engine game known to the game table: row 158 of the table.
[drive]
vendor = QUILLON
product = VIRTUAL CD-ROM
game = 158
# A music CD with CD-TEXT.
[drive]
vendor = QUILLON
product = VIRTUAL MUSIC CD
disc = title "Virtual Tunes" performer "The Test Signals" audio 1500 title "Opening", audio 1200 title "Closing"
CONF
quillon=("$out/ripper/quillon" /USEASPI)
export VDRIVE_CONFIG=$work/drives.conf LD_LIBRARY_PATH=$out/vdrive/aspi
echo "=== quillon /USEASPI /DEVICES"
printf '\n' | "${quillon[@]}" /DEVICES
echo
echo "=== quillon /USEASPI /1   (the game)"
printf '\n' | "${quillon[@]}" /1 | tr '\r' '\n' | grep -v '^Progress' | grep -v '^ *$'
echo
echo "=== quillon /USEASPI /2   (the music CD)"
printf '\n' | "${quillon[@]}" /2 | tr '\r' '\n' | grep -v '^Progress' | grep -v '^ *$'
echo
echo "=== The image folders in $work"
for d in */; do
  echo "--- $d"
  ls -l "$d"
  for cue in "$d"*.cue; do echo "--- $cue"; cat "$cue"; done
done
