#!/usr/bin/env bash
# Side-by-side timings of whole rips and of /NORMALIZE against their peers:
#   a 74-minute mixed-mode disc (one MODE1 track, eight audio tracks) ripped
#   by Quillon through the virtual drive to ISO/WAV/CUE
#       vs  cp of the disc's CUE/BIN image (vdrive-mkdisc) on the same file system
#   NormalizeWave on a 700 MiB WAV (bench/normalize_bench)
#       vs  sox -D --norm of the same file into a new one
# Prints the median of RUNS runs of each, their ratio, and peak memory; for
# reference also the rip against dd copying the image through user space.
#   the same rip with /LOG (checksums, AccurateRip, the .log and .dat)
#       vs  without, in CPU time (user + system) of the program
# Goals: rip / cp <= 1.3; sox / NormalizeWave >= 3; /LOG adds <= 5 % CPU time.
#
#   bench/rip.sh [build-dir]     (default: build; configure it with -DQUILLON_BENCH=ON)
#
# The drive is timed twice: serving the image's files (cue = ...), so that
# it reads the very bytes cp reads, and serving the synthetic disc itself
# (disc = ...), where it computes every sector, EDC and ECC included.
# Needs /usr/bin/time (package time) and sox (package sox); installs nothing.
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
RUNS="${RUNS:-5}"

work="$(mktemp -d "${TMPDIR:-/tmp}/qbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# 74 minutes (332,998 sectors): a 150,000-sector data track, eight audio tracks.
audio=""
for ((i = 0; i < 8; i++)); do audio+=", audio 22856"; done
desc="mode1 150000$audio"

now_ns() { date +%s%N; }
median() { sort -n | awk '{v[NR] = $1} END {printf "%.1f", v[int((NR + 1) / 2)] / 1000}'; }
peak_kib() { sort -n | tail -n 1; }

# time_runs NAME SETUP CMD...: RUNS timings (us) into $work/NAME.ms, the peak
# resident size (KiB) of each run into $work/NAME.rss. SETUP and a sync run
# untimed before each run, so that no run pays for the one before it.
time_runs() {
    local name="$1" setup="$2"
    shift 2
    local i t0 t1
    : >"$work/$name.ms"
    : >"$work/$name.rss"
    for ((i = 0; i < RUNS; i++)); do
        eval "$setup"
        sync
        t0=$(now_ns)
        /usr/bin/time -f "%M" -o "$work/rss" "$@" </dev/null >/dev/null 2>&1
        t1=$(now_ns)
        echo $(((t1 - t0) / 1000)) >>"$work/$name.ms"
        cat "$work/rss" >>"$work/$name.rss"
    done
}

report() {  # name ms peer-name peer-ms ratio-name ratio
    awk -v n="$1" -v a="$2" -v p="$3" -v b="$4" -v rn="$5" -v r="$6" \
        'BEGIN {printf "%-30s %9.1f ms  %-16s %9.1f ms  %s %.2f\n", n, a, p, b, rn, r}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }

echo "Making the disc image ($desc) in $work ..."
mkdir "$work/img"
sectors=$("$mkdisc" --desc "$desc" --out "$work/img" --name disc --list | awk '/^leadout/ {print $2}')
image_bytes=$(cat "$work"/img/*.bin | wc -c)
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
time_rip() {  # NAME CONF
    local i t0 t1
    : >"$work/$1.ms"
    : >"$work/$1.rss"
    for ((i = 0; i < RUNS; i++)); do
        rm -rf "$work/rip/Bench"
        sync
        t0=$(now_ns)
        rip "$2"
        t1=$(now_ns)
        echo $(((t1 - t0) / 1000)) >>"$work/$1.ms"
        cat "$work/rss" >>"$work/$1.rss"
    done
}

# cpu_rip NAME CONF ARGS...: RUNS rips' CPU time (user + system, ms) into
# $work/NAME.cpu.
cpu_rip() {
    local name="$1" conf="$2" i
    shift 2
    : >"$work/$name.cpu"
    for ((i = 0; i < RUNS; i++)); do
        rm -rf "$work/rip/Bench"
        sync
        (cd "$work/rip" && printf '\n' | VDRIVE_CONFIG="$conf" LD_LIBRARY_PATH="$aspi" \
            /usr/bin/time -f "%U %S" -o "$work/cpu" "$quillon" /USEASPI /1 /NAME=Bench "$@" \
            >/dev/null)
        awk '{printf "%d\n", ($1 + $2) * 1000000}' "$work/cpu" >>"$work/$name.cpu"
    done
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

echo "Ripping ($RUNS runs each) and copying ..."
time_rip rip_image "$work/image.conf"
check_rip
ripped_bytes=$(cat "$work"/rip/Bench/*.iso "$work"/rip/Bench/*.wav | wc -c)
time_rip rip_synthetic "$work/synthetic.conf"
check_rip
time_rip rip_tiny "$work/tiny.conf"
time_runs cp 'rm -rf "$work/copy"' cp -r "$work/img" "$work/copy"
cmp -s "$work/img/disc (Track 01).bin" "$work/copy/disc (Track 01).bin" ||
    { echo "bench/rip.sh: cp copied the wrong bytes" >&2; exit 1; }
# For reference: the same bytes through user space, read and written in
# chunks of the rip's size (cp copies inside the kernel, copy_file_range).
time_runs dd 'rm -rf "$work/copy"; mkdir "$work/copy"' bash -c \
    'for f in "$1"/*.bin; do dd if="$f" of="$2/${f##*/}" bs=63504 status=none; done' _ \
    "$work/img" "$work/copy"
rm -rf "$work/copy" "$work/rip/Bench"

echo "Ripping with and without /LOG ($RUNS runs each, CPU time) ..."
cpu_rip plain "$work/image.conf"
cpu_rip logged "$work/image.conf" /LOG
grep -q '^status: all tracks read without errors$' "$work/rip/Bench/Bench.log" ||
    { echo "bench/rip.sh: the /LOG rip left no clean log" >&2; exit 1; }
rm -rf "$work/rip/Bench"

# 700 MiB of audio: 312,076 sectors.
echo "Normalizing a 700 MiB WAV ($RUNS runs each) ..."
"$nbench" make "$work/quiet.wav" 312076
time_runs normalize 'cp "$work/quiet.wav" "$work/norm.wav"' "$nbench" run "$work/norm.wav"
time_runs sox 'rm -f "$work/sox.wav"' sox -D --norm "$work/quiet.wav" "$work/sox.wav"

echo
printf 'disc: %s sectors, image %s bytes, ripped files %s bytes\n' "$sectors" "$image_bytes" "$ripped_bytes"
rip_image_ms=$(median <"$work/rip_image.ms")
rip_synth_ms=$(median <"$work/rip_synthetic.ms")
rip_tiny_ms=$(median <"$work/rip_tiny.ms")
cp_ms=$(median <"$work/cp.ms")
dd_ms=$(median <"$work/dd.ms")
norm_ms=$(median <"$work/normalize.ms")
sox_ms=$(median <"$work/sox.ms")
report "quillon, drive reads image" "$rip_image_ms" "cp -r image" "$cp_ms" "rip/cp" \
    "$(ratio "$rip_image_ms" "$cp_ms")"
report "quillon, drive computes disc" "$rip_synth_ms" "cp -r image" "$cp_ms" "rip/cp" \
    "$(ratio "$rip_synth_ms" "$cp_ms")"
report "quillon, drive reads image" "$rip_image_ms" "dd bs=63504" "$dd_ms" "rip/dd" \
    "$(ratio "$rip_image_ms" "$dd_ms")"
rip_net_ms=$(awk -v a="$rip_image_ms" -v t="$rip_tiny_ms" 'BEGIN {printf "%.1f", a - t}')
report "quillon image, less 10-sector" "$rip_net_ms" "cp -r image" "$cp_ms" "rip/cp" \
    "$(ratio "$rip_net_ms" "$cp_ms")"
printf '%-30s %9.1f ms\n' "quillon, 10-sector disc" "$rip_tiny_ms"
plain_cpu=$(median <"$work/plain.cpu")
logged_cpu=$(median <"$work/logged.cpu")
awk -v a="$logged_cpu" -v b="$plain_cpu" \
    'BEGIN {printf "%-30s %9.1f ms  %-16s %9.1f ms  /LOG adds %.1f %% (goal <= 5 %%)\n", "quillon /LOG, CPU time", a, "without /LOG", b, (a / b - 1) * 100}'
report "NormalizeWave 700 MiB" "$norm_ms" "sox -D --norm" "$sox_ms" "sox/ours" \
    "$(ratio "$sox_ms" "$norm_ms")"
echo
printf 'peak resident size (KiB): quillon %s / %s (image / computed), cp %s, normalize_bench %s, sox %s\n' \
    "$(peak_kib <"$work/rip_image.rss")" "$(peak_kib <"$work/rip_synthetic.rss")" \
    "$(peak_kib <"$work/cp.rss")" "$(peak_kib <"$work/normalize.rss")" "$(peak_kib <"$work/sox.rss")"
echo "(NormalizeWave maps the whole file: its resident size counts the file's pages it touched)"
