#!/usr/bin/env bash
# Side-by-side timings of whole rips and of /NORMALIZE against their peers:
#   a 74-minute mixed-mode disc (one MODE1 track, eight audio tracks) ripped
#   by Quillon through the virtual drive to ISO/WAV/CUE
#       vs  cp of the disc's CUE/BIN image (vdrive-mkdisc) on the same file system
#       vs  dd copying the same image through user space in chunks of the
#           rip's size (bs=63504)
#       vs  bchunk -w cutting the same disc, as a single-file CUE/BIN image,
#           into ISO and WAV tracks (what a user would run instead)
#   NormalizeWave on a 700 MiB WAV (bench/normalize_bench)
#       vs  sox -D --norm of the same file into a new one
# A rip pays fixed pauses whatever the disc (the drive's restart among
# them): a rip of a 10-sector disc measures them, and the rip less them is
# what is set against dd and bchunk.
# The runs of each group are made in turns (A B C A B C ...), so that a
# machine that slows down or speeds up meanwhile weighs on every case alike;
# a ratio is the median of the ratios of the runs of one turn.
#   the same rip with /LOG (checksums, AccurateRip, the .log and .dat)
#       vs  without, in CPU time (user + system) of the program, in turns
# Prints the median of RUNS runs of each, their ratios with the goals, and
# peak memory. Goals: rip of the image / cp <= 1.3; (rip - pauses) / dd <= 1.05;
# sox / NormalizeWave >= 3; /LOG adds <= 5 % CPU time.
#
#   bench/rip.sh [build-dir]     (default: build; configure it with -DQUILLON_BENCH=ON)
#
# The drive is timed twice: serving the image's files (cue = ...), so that
# it reads the very bytes cp reads, and serving the synthetic disc itself
# (disc = ...), where it computes every sector, EDC and ECC included.
# Every rip and every bchunk run is checked against the image.
# Needs /usr/bin/time (package time), sox and bchunk (scripts/setup.sh
# installs them); installs nothing.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
quillon="$build/ripper/quillon"
mkdisc="$build/vdrive/vdrive-mkdisc"
aspi="$build/vdrive/aspi"
nbench="$build/bench/normalize_bench"
for f in "$quillon" "$mkdisc" "$aspi/libwnaspi32.so"; do
    [ -e "$f" ] || { echo "bench/rip.sh: no $f (build first)" >&2; exit 2; }
done
[ -x "$nbench" ] || { echo "bench/rip.sh: no $nbench (configure with -DQUILLON_BENCH=ON)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "bench/rip.sh: /usr/bin/time missing (package time)" >&2; exit 2; }
command -v sox >/dev/null || { echo "bench/rip.sh: sox missing (package sox)" >&2; exit 2; }
command -v bchunk >/dev/null || { echo "bench/rip.sh: bchunk missing (package bchunk)" >&2; exit 2; }
RUNS="${RUNS:-5}"

work="$(mktemp -d "${TMPDIR:-/tmp}/qbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# 74 minutes (332,998 sectors): a 150,000-sector data track, eight audio tracks.
audio=""
for ((i = 0; i < 8; i++)); do audio+=", audio 22856"; done
desc="mode1 150000$audio"

now_ns() { date +%s%N; }
median() { sort -g | awk '{v[NR] = $1} END {printf "%.4f", v[int((NR + 1) / 2)]}'; }
peak_kib() { sort -n | tail -n 1; }

# Each case NAME has run_NAME (the timed command, under `timed`), and may
# have setup_NAME and check_NAME, run untimed before and after it.
timed() { /usr/bin/time -f "%M" -o "$work/rss" "$@" </dev/null >/dev/null 2>&1; }

# rounds NAME...: RUNS turns of the cases in this order; each run's time
# (us) is a line of $work/NAME.us, its peak resident size (KiB) one of
# $work/NAME.rss, so that line i of every case is turn i. A sync before each
# run, so that no run pays for the one before it.
rounds() {
    local i name t0 t1
    for name; do : >"$work/$name.us"; : >"$work/$name.rss"; done
    for ((i = 0; i < RUNS; i++)); do
        for name; do
            if declare -F "setup_$name" >/dev/null; then "setup_$name"; fi
            sync
            t0=$(now_ns)
            "run_$name"
            t1=$(now_ns)
            echo $(((t1 - t0) / 1000)) >>"$work/$name.us"
            cat "$work/rss" >>"$work/$name.rss"
            if declare -F "check_$name" >/dev/null; then "check_$name"; fi
        done
    done
}

ms() { median <"$work/$1.us" | awk '{printf "%.1f", $1 / 1000}'; }
# less_runs A B: turn by turn A - B (us) into $work/A-B.us.
less_runs() { paste "$work/$1.us" "$work/$2.us" | awk '{print $1 - $2}' >"$work/$1-$2.us"; }
# ratio A B: the median of the turns' A / B.
ratio() { paste "$work/$1.us" "$work/$2.us" | awk '{print $1 / $2}' | median; }

report() {  # name a-case peer-name b-case ratio-name goal (ratio a/b, or b/a for ">=")
    local r
    case "$6" in
        ">="*) r=$(ratio "$4" "$2") ;;
        *) r=$(ratio "$2" "$4") ;;
    esac
    awk -v n="$1" -v a="$(ms "$2")" -v p="$3" -v b="$(ms "$4")" -v rn="$5" -v r="$r" -v g="$6" \
        'BEGIN {printf "%-31s %9.1f ms  %-14s %9.1f ms  %-10s %5.2f  %s\n", n, a, p, b, rn, r,
                (g == "" ? "(reference)" : "(goal " g ")")}'
}

echo "Making the disc image ($desc) in $work ..."
mkdir "$work/img"
"$mkdisc" --desc "$desc" --out "$work/img" --name disc --list >"$work/layout"
sectors=$(awk '/^leadout/ {print $2}' "$work/layout")
image_bytes=$(cat "$work"/img/*.bin | wc -c)
# The same disc as one BIN with its CUE sheet, for bchunk.
mkdir "$work/one"
cat "$work/img/disc (Track 01).bin" "$work/img/disc (Track 0"[2-9]").bin" >"$work/one/disc.bin"
awk 'function msf(l) {return sprintf("%02d:%02d:%02d", int(l / 4500), int(l / 75) % 60, l % 75)}
     BEGIN {print "FILE \"disc.bin\" BINARY"}
     /^track/ {printf "  TRACK %s %s\n", $2, $5 == "data" ? "MODE1/2352" : "AUDIO"
               if ($7 < $9) printf "    INDEX 00 %s\n", msf($7)
               printf "    INDEX 01 %s\n", msf($9)}' "$work/layout" >"$work/one/disc.cue"
mkdir "$work/rip"
printf '[drive]\nvendor = QUILLON\nproduct = BENCH CD-ROM\ncue = %s\n' "$work/img/disc.cue" >"$work/image.conf"
printf '[drive]\nvendor = QUILLON\nproduct = BENCH CD-ROM\ndisc = %s\n' "$desc" >"$work/synthetic.conf"
# A disc of ten sectors: what every run costs whatever the disc (the drive
# restart's pauses among it).
printf '[drive]\nvendor = QUILLON\nproduct = BENCH CD-ROM\ndisc = mode1 10\n' >"$work/tiny.conf"

# rip CONF: one whole rip in $work/rip, the pause answered.
rip() {
    (cd "$work/rip" && printf '\n' | VDRIVE_CONFIG="$1" LD_LIBRARY_PATH="$aspi" \
        /usr/bin/time -f "%M" -o "$work/rss" "$quillon" /USEASPI /1 /NAME=Bench >/dev/null)
}

# The rip must be the disc: the ISO is the data track's user data, each
# WAV its track's samples after the 44-byte header.
check_rip() {
    local d="$work/rip/Bench" n
    [ -f "$d/Bench.cue" ] || { echo "bench/rip.sh: no CUE sheet written" >&2; exit 1; }
    cmp -s <(tail -c +45 "$d/05 Bench.wav") "$work/img/disc (Track 05).bin" ||
        { echo "bench/rip.sh: track 5 differs from the image" >&2; exit 1; }
    n=$(ls "$d" | wc -l)
    [ "$n" = 11 ] || { echo "bench/rip.sh: $n files in the image folder, 11 expected" >&2; exit 1; }
}

setup_rip_image() { rm -rf "$work/rip/Bench"; }
run_rip_image() { rip "$work/image.conf"; }
check_rip_image() { check_rip; }
setup_rip_synthetic() { rm -rf "$work/rip/Bench"; }
run_rip_synthetic() { rip "$work/synthetic.conf"; }
check_rip_synthetic() { check_rip; }
setup_rip_tiny() { rm -rf "$work/rip/Bench"; }
run_rip_tiny() { rip "$work/tiny.conf"; }
setup_cp() { rm -rf "$work/copy"; }
run_cp() { timed cp -r "$work/img" "$work/copy"; }
check_cp() {
    cmp -s "$work/img/disc (Track 01).bin" "$work/copy/disc (Track 01).bin" ||
        { echo "bench/rip.sh: cp copied the wrong bytes" >&2; exit 1; }
}
# The same bytes through user space, read and written in chunks of the
# rip's size (cp copies inside the kernel, copy_file_range).
setup_dd() { rm -rf "$work/copy"; mkdir "$work/copy"; }
run_dd() {
    timed bash -c 'for f in "$1"/*.bin; do dd if="$f" of="$2/${f##*/}" bs=63504 status=none; done' \
        _ "$work/img" "$work/copy"
}
check_dd() {
    cmp -s "$work/img/disc (Track 09).bin" "$work/copy/disc (Track 09).bin" ||
        { echo "bench/rip.sh: dd copied the wrong bytes" >&2; exit 1; }
}
setup_bchunk() { rm -rf "$work/bchunk"; mkdir "$work/bchunk"; }
run_bchunk() { (cd "$work/bchunk" && timed bchunk -w ../one/disc.bin ../one/disc.cue track); }
# bchunk's job is the rip's: an ISO of the user data, WAVs of the samples.
check_bchunk() {
    local b="$work/bchunk"
    [ "$(wc -c <"$b/track01.iso")" = $((150000 * 2048)) ] ||
        { echo "bench/rip.sh: bchunk's ISO is not the data track's user data" >&2; exit 1; }
    cmp -s <(tail -c +45 "$b/track05.wav") "$work/img/disc (Track 05).bin" ||
        { echo "bench/rip.sh: bchunk's track 5 differs from the image" >&2; exit 1; }
}

echo "Ripping, copying and cutting ($RUNS turns) ..."
rounds rip_image dd bchunk rip_tiny cp rip_synthetic
ripped_bytes=$(cat "$work"/rip/Bench/*.iso "$work"/rip/Bench/*.wav | wc -c)
rm -rf "$work/copy" "$work/rip/Bench" "$work/bchunk"
less_runs rip_image rip_tiny

# 700 MiB of audio: 312,076 sectors.
echo "Normalizing a 700 MiB WAV ($RUNS turns) ..."
"$nbench" make "$work/quiet.wav" 312076
setup_normalize() { cp "$work/quiet.wav" "$work/norm.wav"; }
run_normalize() { timed "$nbench" run "$work/norm.wav"; }
setup_sox() { rm -f "$work/sox.wav"; }
run_sox() { timed sox -D --norm "$work/quiet.wav" "$work/sox.wav"; }
rounds normalize sox

# cpu_rip NAME ARGS...: one rip of the image's CPU time (user + system, us)
# appended to $work/NAME.cpu.
cpu_rip() {
    local name="$1"
    shift
    rm -rf "$work/rip/Bench"
    sync
    (cd "$work/rip" && printf '\n' | VDRIVE_CONFIG="$work/image.conf" LD_LIBRARY_PATH="$aspi" \
        /usr/bin/time -f "%U %S" -o "$work/cpu" "$quillon" /USEASPI /1 /NAME=Bench "$@" >/dev/null)
    awk '{printf "%d\n", ($1 + $2) * 1000000}' "$work/cpu" >>"$work/$name.cpu"
}
echo "Ripping with and without /LOG ($RUNS turns, CPU time) ..."
: >"$work/plain.cpu"
: >"$work/logged.cpu"
for ((i = 0; i < RUNS; i++)); do
    cpu_rip plain
    cpu_rip logged /LOG
    grep -q '^status: all tracks read without errors$' "$work/rip/Bench/Bench.log" ||
        { echo "bench/rip.sh: the /LOG rip left no clean log" >&2; exit 1; }
done
rm -rf "$work/rip/Bench"

echo
printf 'disc: %s sectors, image %s bytes, ripped files %s bytes\n' "$sectors" "$image_bytes" "$ripped_bytes"
report "quillon, drive reads image" rip_image "cp -r image" cp "rip/cp" "<= 1.3"
report "quillon, drive computes disc" rip_synthetic "cp -r image" cp "rip/cp" ""
report "quillon, drive reads image" rip_image "dd bs=63504" dd "rip/dd" ""
report "quillon image, less pauses" rip_image-rip_tiny "cp -r image" cp "rip/cp" ""
report "quillon image, less pauses" rip_image-rip_tiny "dd bs=63504" dd "rip/dd" "<= 1.05"
report "quillon image, less pauses" rip_image-rip_tiny "bchunk -w" bchunk "rip/bchunk" ""
printf '%-31s %9.1f ms\n' "quillon, 10-sector disc (pauses)" "$(ms rip_tiny)"
report "NormalizeWave 700 MiB" normalize "sox -D --norm" sox "sox/ours" ">= 3"
plain_cpu=$(median <"$work/plain.cpu")
logged_cpu=$(median <"$work/logged.cpu")
awk -v a="$logged_cpu" -v b="$plain_cpu" 'BEGIN {
    printf "%-31s %9.1f ms  %-14s %9.1f ms  /LOG adds %.1f %% CPU time (goal <= 5 %%)\n",
        "quillon /LOG, CPU time", a / 1000, "without /LOG", b / 1000, (a / b - 1) * 100
}'
echo
printf 'peak resident size (KiB): quillon %s / %s (image / computed), cp %s, bchunk %s, normalize_bench %s, sox %s\n' \
    "$(peak_kib <"$work/rip_image.rss")" "$(peak_kib <"$work/rip_synthetic.rss")" \
    "$(peak_kib <"$work/cp.rss")" "$(peak_kib <"$work/bchunk.rss")" \
    "$(peak_kib <"$work/normalize.rss")" "$(peak_kib <"$work/sox.rss")"
echo "(NormalizeWave maps the whole file: its resident size counts the file's pages it touched)"
