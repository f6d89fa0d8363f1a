#!/usr/bin/env bash
# Quillon's MP3 rip against the lame command-line encoder:
#   quillon /MP3 of a 74-minute music disc (20 tracks) in the virtual drive
#   vs  lame encoding the same PCM, track by track, with the same settings
#       (CBR 128 kbit/s, plain stereo, no tag frame)
# Prints the median of RUNS runs of each and their ratio (quillon / lame);
# the goal is 1.05 or less. The two are run in turns, so that a machine
# getting busier weighs on both.
#
#   bench/mp3.sh [build-dir]        (default: build/linux, as scripts/test.sh builds it)
#
# Needs the Linux Release build (ripper, virtual drive) and Debian's `lame`.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/linux}"
build="$(cd "$build" && pwd)"
quillon="$build/ripper/quillon"
manager="$build/vdrive/aspi/libwnaspi32.so"
mkdisc="$build/vdrive/vdrive-mkdisc"
for f in "$quillon" "$manager" "$mkdisc"; do
    [ -x "$f" ] || [ -f "$f" ] || { echo "bench/mp3.sh: no $f (build first)" >&2; exit 2; }
done
command -v lame >/dev/null || { echo "bench/mp3.sh: the lame encoder is needed (apt-get install lame)" >&2; exit 2; }
RUNS="${RUNS:-3}"

# 20 tracks of 16,650 sectors: 333,000 sectors, 74:00 (BENCH_TRACKS=n for a
# quicker try of the script itself).
tracks=${BENCH_TRACKS:-20}
sectors=16650
desc="disc ="
for ((i = 1; i <= tracks; i++)); do desc="$desc audio $sectors"; done

work="$(mktemp -d "${TMPDIR:-/tmp}/qbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/pcm" "$work/rip" "$work/lame"

echo "Writing the disc's PCM for lame ($((tracks * sectors * 2352 / 1048576)) MiB) in $work ..."
"$mkdisc" --desc "${desc#disc = }" --out "$work/pcm" --name disc >/dev/null
printf '[drive]\nvendor = QUILLON\nproduct = VIRTUAL AUDIO\nrevision = 1.00\n%s\n' "$desc" >"$work/rip/vd.conf"

# Wall-clock and CPU seconds (user + system, the process and its children)
# of one command, on one line. The CPU time is what a busy machine disturbs
# least; both are reported.
TIMEFORMAT='%R %U %S'
timed() { { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{printf "%s %.3f\n", $1, $2 + $3}'; }
median() { sort -n | awk '{v[NR] = $1} END {printf "%.2f", v[int((NR + 1) / 2)]}'; }

rip() {
    # The manager through the loader's search; the unpacked library in a
    # cache folder of the run's own.
    (cd "$work/rip" && VDRIVE_CONFIG=vd.conf LD_LIBRARY_PATH="$(dirname "$manager")" \
        XDG_CACHE_HOME="$work/cache" "$quillon" /USEASPI /1 /MP3 /NAME=Bench </dev/null >rip.log)
}
encode() {
    local n=0 f
    for f in "$work/pcm"/*.bin; do
        n=$((n + 1))
        lame -r -s 44.1 --bitwidth 16 --signed --little-endian -m s -b 128 -t --quiet \
            "$f" "$work/lame/$(printf '%02d' $n).mp3" 2>/dev/null
    done
}

check() {
    local n=0 f
    for f in "$work/lame"/*.mp3; do
        n=$((n + 1))
        cmp -s "$f" "$work/rip/Bench/$(printf '%02d' $n) Bench.mp3" ||
            { echo "bench/mp3.sh: track $n differs from lame's encoding of the same PCM" >&2; exit 1; }
    done
    [ "$n" -eq "$tracks" ] || { echo "bench/mp3.sh: $n tracks encoded, $tracks expected" >&2; exit 1; }
}

# The first rip unpacks the library (a few milliseconds); the order of the
# two alternates from round to round.
: >"$work/rip.times"
: >"$work/lame.times"
for ((r = 0; r < RUNS; r++)); do
    rm -rf "$work/rip/Bench"
    if ((r % 2 == 0)); then
        timed rip >>"$work/rip.times"
        timed encode >>"$work/lame.times"
    else
        timed encode >>"$work/lame.times"
        timed rip >>"$work/rip.times"
    fi
    ((r > 0)) || check
done
rip_wall=$(cut -d' ' -f1 "$work/rip.times" | median)
rip_cpu=$(cut -d' ' -f2 "$work/rip.times" | median)
lame_wall=$(cut -d' ' -f1 "$work/lame.times" | median)
lame_cpu=$(cut -d' ' -f2 "$work/lame.times" | median)
awk -v aw="$rip_wall" -v ac="$rip_cpu" -v bw="$lame_wall" -v bc="$lame_cpu" -v runs="$RUNS" \
    -v minutes=$((tracks * sectors / 4500)) 'BEGIN {
    printf "medians of %d runs                         wall s     CPU s\n", runs
    printf "%-40s %9.2f %9.2f\n", "quillon /MP3, " minutes "-minute disc", aw, ac
    printf "%-40s %9.2f %9.2f\n", "lame, the same PCM and settings", bw, bc
    printf "ratio (goal <= 1.05)                     %9.3f %9.3f\n", aw / bw, ac / bc
}'
