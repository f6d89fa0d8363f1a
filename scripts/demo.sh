#!/usr/bin/env bash
# The main job on the built-in virtual drive: builds the suite, puts a PC
# Engine game (a table of contents from the built-in game table) and a music
# CD with CD-TEXT into two virtual drives, rips both with Quillon, rips the
# game once more with APE audio, restores its WAV files with the decode kit
# and checks them against the first rip, and shows the image folders.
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
# The unpacked libraries go into the demo's own cache folder, so that every
# demo starts as on a new machine.
export XDG_CACHE_HOME=$work/.cache
echo "=== quillon /USEASPI /DEVICES"
printf '\n' | "${quillon[@]}" /DEVICES
echo
echo "=== quillon /USEASPI /1   (the game)"
printf '\n' | "${quillon[@]}" /1 | tr '\r' '\n' | grep -v '^Progress' | grep -v '^ *$'
echo
echo "=== quillon /USEASPI /2   (the music CD)"
printf '\n' | "${quillon[@]}" /2 | tr '\r' '\n' | grep -v '^Progress' | grep -v '^ *$'
echo
echo "=== quillon /USEASPI /1 /APE   (the game again, lossless APE audio, in ape/)"
mkdir -p ape
(cd ape && printf '\n' | "${quillon[@]}" /1 /APE | tr '\r' '\n' | grep -v '^Progress' | grep -v '^ *$')
echo
echo "=== sh APE_TO_WAVE.sh in the APE image folder (Enter, then n: keep the .ape files)"
for d in ape/*/; do
  (cd "$d" && printf '\nn' | sh APE_TO_WAVE.sh | tr '\r' '\n' | grep -v '^ *$')
  for w in "$d"*.wav; do
    if cmp -s "$w" "${w#ape/}"; then
      echo "$w is byte for byte the WAV file of the plain rip"
    else
      echo "$w differs from the WAV file of the plain rip" >&2
      exit 1
    fi
  done
done
echo

echo "=== The image folders in $work"
for d in */ ape/*/; do
  [ "$d" = ape/ ] && continue
  echo "--- $d"
  ls -l "$d"
  for cue in "$d"*.cue; do echo "--- $cue"; cat "$cue"; done
done
