#!/usr/bin/env bash
# Our APE library (libNewMACDll.so) against Debian's flac on a 74-minute
# disc's audio, side by side in one run:
#   bench/ape_encode feeding the library the way the ripper does (27 sectors
#   a call) at each level: fast, normal, high, extra high, insane
#       vs  flac -5 and flac -8 on the same raw PCM
# For each: wall and CPU seconds (/usr/bin/time), output size, ratio to the
# input, speed (x realtime) and the two comparisons: size against flac -8,
# speed against flac -5. Every .ape is decoded by ffmpeg and compared with
# the input byte for byte.
# Goals: normal smaller than flac -8; normal encode speed >= 0.5x flac -5.
# Speeds are taken from CPU time (user + system), which a busy machine
# disturbs least; the wall seconds are printed beside them.
#
#   bench/ape.sh [build-dir]    (default: build/ape-bench, configured here)
#
# The build dir is configured with -DQUILLON_BENCH=ON if needed and the
# library and bench/ape_encode are (re)built in it; use a Release build.
#
# The audio (ape_encode make) is synthesised music, the same bytes on every
# machine: twenty tracks of 3:42, each with its own key, tempo and style
# (ballad, band, rock with overdriven chords, four-on-the-floor electronic):
# drums, bass, chords, a melody with vibrato, a stereo room reverb, a peak
# limiter, fades, a tape-like noise floor and dither to 16 bits. flac -8
# keeps 57-68 % of a track (63 % of the disc), about what it keeps of pop
# and rock records.
# BENCH_SECTORS=n makes a shorter disc, for a quicker try of the script;
# RUNS=n times each encoder n times and reports medians (default 1).
#
# Needs /usr/bin/time (package time), flac and ffmpeg; installs nothing
# (scripts/setup.sh does).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/ape-bench}"
[ -x /usr/bin/time ] || { echo "bench/ape.sh: /usr/bin/time missing (package time)" >&2; exit 2; }
command -v flac >/dev/null || { echo "bench/ape.sh: flac missing (package flac)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "bench/ape.sh: ffmpeg missing (package ffmpeg)" >&2; exit 2; }
RUNS="${RUNS:-1}"
sectors="${BENCH_SECTORS:-333000}"  # 74:00

work="$(mktemp -d "${TMPDIR:-/tmp}/qbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "Building NewMACDll and ape_encode in $build ..."
if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DQUILLON_BENCH=ON >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 2; }
else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BENCH=ON -DQUILLON_TESTS=OFF \
        >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 2; }
fi
cmake --build "$build" --target NewMACDll ape_encode >>"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 2; }
build="$(cd "$build" && pwd)"
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$type" = Release ] || echo "bench/ape.sh: warning: $build is a '${type:-no type}' build, not Release" >&2
library="$build/apecodec/libNewMACDll.so"
driver="$build/bench/ape_encode"
version=$("$driver" version "$library")

pcm="$work/disc.pcm"
bytes=$((sectors * 2352))
echo "Synthesising the disc's audio ($((bytes / 1048576)) MiB) in $work ..."
"$driver" make "$pcm" "$sectors"

# timed NAME CMD...: the wall and CPU seconds of one run appended to
# $work/NAME.times. A sync runs untimed first, so that no run pays for the
# dirty pages of the one before.
timed() {
    local name="$1"
    shift
    sync
    if ! /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" </dev/null >"$work/out.log" 2>&1; then
        echo "bench/ape.sh: $name failed:" >&2
        cat "$work/out.log" >&2
        exit 1
    fi
    awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time" >>"$work/$name.times"
}
median() { sort -n | awk '{v[NR] = $1} END {printf "%.2f", v[int((NR + 1) / 2)]}'; }

levels=(fast:1000 normal:2000 high:3000 extrahigh:4000 insane:5000)
flacs=(5 8)
raw=(--force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100)
failed=0
for name in "${levels[@]%%:*}" "${flacs[@]/#/flac}"; do : >"$work/$name.times"; done

echo "Encoding ($RUNS run(s) of each) ..."
for ((r = 0; r < RUNS; r++)); do
    for entry in "${levels[@]}"; do
        name=${entry%%:*}
        level=${entry#*:}
        timed "$name" "$driver" encode "$library" "$pcm" "$work/$name.ape" "$level"
        stat -c %s "$work/$name.ape" >"$work/$name.size"
        if ((r == 0)); then
            # Bit-exact or the first difference, as cmp reports it.
            if ! ffmpeg -v error -nostdin -i "$work/$name.ape" -f s16le - 2>"$work/ffmpeg.log" |
                cmp - "$pcm" >"$work/$name.cmp" 2>&1; then
                failed=1
                [ -s "$work/ffmpeg.log" ] && head -n 3 "$work/ffmpeg.log" >>"$work/$name.cmp"
            fi
        fi
        rm -f "$work/$name.ape"
    done
    for q in "${flacs[@]}"; do
        timed "flac$q" flac -s -f -"$q" "${raw[@]}" -o "$work/flac$q.flac" "$pcm"
        stat -c %s "$work/flac$q.flac" >"$work/flac$q.size"
        rm -f "$work/flac$q.flac"
    done
done

echo
seconds=$(awk -v b="$bytes" 'BEGIN {printf "%.3f", b / 176400}')
printf 'input: %s bytes, %d:%02d of CD audio (synthesised music); library version %s; %s run(s), medians\n' \
    "$bytes" "$((bytes / 176400 / 60))" "$((bytes / 176400 % 60))" "$version" "$RUNS"
f8_size=$(cat "$work/flac8.size")
f5_cpu=$(cut -d' ' -f2 "$work/flac5.times" | median)
printf '%-10s %12s %7s %8s %8s %11s %11s %12s  %s\n' level "size bytes" ratio "wall s" "CPU s" "x realtime" \
    "vs flac -8" "vs flac -5" "decodes (ffmpeg)"
row() {  # NAME LABEL DECODE
    local size wall cpu
    size=$(cat "$work/$1.size")
    wall=$(cut -d' ' -f1 "$work/$1.times" | median)
    cpu=$(cut -d' ' -f2 "$work/$1.times" | median)
    awk -v n="$2" -v s="$size" -v total="$bytes" -v w="$wall" -v c="$cpu" -v sec="$seconds" \
        -v f8="$f8_size" -v f5="$f5_cpu" -v d="$3" 'BEGIN {
        c0 = c > 0 ? c : 0.01
        printf "%-10s %12d %7.4f %8.2f %8.2f %10.1fx %11.4f %11.2fx  %s\n",
            n, s, s / total, w, c, sec / c0, s / f8, f5 / c0, d
    }'
}
for name in "${levels[@]%%:*}"; do
    if [ -s "$work/$name.cmp" ]; then
        decode="NO: $(head -n 1 "$work/$name.cmp")"
    else
        decode="bit-exact"
    fi
    row "$name" "$name" "$decode"
done
row flac5 "flac -5" "-"
row flac8 "flac -8" "-"
echo "(x realtime and vs flac -5 from CPU seconds; vs flac -8: size / flac -8 size, below 1 is smaller)"
for name in "${levels[@]%%:*}"; do
    if [ -s "$work/$name.cmp" ]; then
        echo "$name.ape against the input:"
        sed 's/^/  /' "$work/$name.cmp"
    fi
done

echo
n_size=$(cat "$work/normal.size")
n_cpu=$(cut -d' ' -f2 "$work/normal.times" | median)
n_wall=$(cut -d' ' -f1 "$work/normal.times" | median)
f5_wall=$(cut -d' ' -f1 "$work/flac5.times" | median)
awk -v ns="$n_size" -v f8="$f8_size" -v nc="$n_cpu" -v f5="$f5_cpu" -v nw="$n_wall" -v f5w="$f5_wall" 'BEGIN {
    printf "goal: normal smaller than flac -8: %d vs %d bytes (%.4f)  %s\n",
        ns, f8, ns / f8, (ns < f8 ? "PASS" : "MISS")
    c = nc > 0 ? f5 / nc : 0
    w = nw > 0 ? f5w / nw : 0
    printf "goal: normal encode speed >= 0.5x flac -5: %.2fx CPU (%.2fx wall)  %s\n",
        c, w, (c >= 0.5 ? "PASS" : "MISS")
}'

# The library codes frames on one thread per core it may use (at most 8).
# Four cores, as a user's machine has at least: every level must keep up
# with a 52x drive in wall-clock time; insane on one core gives the speed-up.
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then
    echo
    echo "Threads: wall-clock time on 4 cores (taskset -c 0-3), $RUNS run(s), medians"
    printf '%-10s %8s %11s  %s\n' level "wall s" "x realtime" "goal >= 52x"
    for entry in "${levels[@]}"; do
        name=${entry%%:*}
        level=${entry#*:}
        for ((r = 0; r < RUNS; r++)); do
            timed "$name.4" taskset -c 0-3 "$driver" encode "$library" "$pcm" "$work/t.ape" "$level"
            rm -f "$work/t.ape"
        done
        wall=$(cut -d' ' -f1 "$work/$name.4.times" | median)
        awk -v n="$name" -v w="$wall" -v sec="$seconds" 'BEGIN {
            x = sec / (w > 0 ? w : 0.01)
            printf "%-10s %8.2f %10.1fx  %s\n", n, w, x, (x >= 52 ? "PASS" : "MISS")
        }'
    done
    for ((r = 0; r < RUNS; r++)); do
        timed insane.1 taskset -c 0 "$driver" encode "$library" "$pcm" "$work/t.ape" 5000
        rm -f "$work/t.ape"
    done
    one=$(cut -d' ' -f1 "$work/insane.1.times" | median)
    four=$(cut -d' ' -f1 "$work/insane.4.times" | median)
    awk -v a="$one" -v b="$four" 'BEGIN {
        printf "insane: %.2f s on one core, %.2f s on four: %.2fx wall-clock speed-up\n", a, b, a / (b > 0 ? b : 0.01)
    }'
else
    echo "(threads section skipped: needs taskset and 4 usable cores)"
fi

if ((failed)); then
    echo "bench/ape.sh: an .ape did not decode to the input" >&2
    exit 1
fi
