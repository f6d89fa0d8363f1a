#!/usr/bin/env bash
# /SECURE on a clean disc against a plain rip, through the virtual drive: a
# 74-minute audio disc (ten tracks) served from its CUE/BIN image, ripped to
# WAV/CUE plainly, with /SECURE on a drive with C2 error pointers, and with
# /SECURE on one without (every chunk read twice and compared). /VERIFY
# (a second reading of every track) is timed for reference.
# Prints the median of RUNS runs of each and its ratio to the plain rip.
# Goal: secure / plain <= 2.2 on either drive.
#
#   bench/secure.sh [build-dir]     (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
quillon="$build/ripper/quillon"
mkdisc="$build/vdrive/vdrive-mkdisc"
aspi="$build/vdrive/aspi"
for f in "$quillon" "$mkdisc" "$aspi/libwnaspi32.so"; do
    [ -e "$f" ] || { echo "bench/secure.sh: no $f (build first)" >&2; exit 2; }
done
RUNS="${RUNS:-5}"

work="$(mktemp -d "${TMPDIR:-/tmp}/qsecure.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# 74 minutes (333,000 sectors) of audio in ten tracks.
desc="audio 33300"
for ((i = 1; i < 10; i++)); do desc+=", audio 33300"; done

now_ns() { date +%s%N; }
median() { sort -n | awk '{v[NR] = $1} END {printf "%.1f", v[int((NR + 1) / 2)] / 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo "Making the disc image in $work ..."
mkdir "$work/img" "$work/rip"
"$mkdisc" --desc "$desc" --out "$work/img" --name disc >/dev/null
for c2 in yes no; do
    printf '[drive]\nvendor = QUILLON\nproduct = BENCH CD-ROM\nc2 = %s\ncue = %s\n' \
        "$c2" "$work/img/disc.cue" >"$work/c2-$c2.conf"
done

# time_rip NAME CONF ARGS...: RUNS timings (us) into $work/NAME.ms; every
# rip must hold the image's samples.
time_rip() {
    local name="$1" conf="$2" i t0 t1
    shift 2
    : >"$work/$name.ms"
    for ((i = 0; i < RUNS; i++)); do
        rm -rf "$work/rip/Bench"
        sync
        t0=$(now_ns)
        (cd "$work/rip" && printf '\n' | VDRIVE_CONFIG="$conf" LD_LIBRARY_PATH="$aspi" \
            "$quillon" /USEASPI /1 /NAME=Bench "$@" >"$work/$name.out")
        t1=$(now_ns)
        echo $(((t1 - t0) / 1000)) >>"$work/$name.ms"
        cmp -s <(tail -c +45 "$work/rip/Bench/07 Bench.wav") "$work/img/disc (Track 07).bin" ||
            { echo "bench/secure.sh: $name: track 7 differs from the image" >&2; exit 1; }
    done
}

echo "Ripping ($RUNS runs each) ..."
time_rip plain "$work/c2-yes.conf"
time_rip secure_c2 "$work/c2-yes.conf" /SECURE
time_rip secure_compare "$work/c2-no.conf" /SECURE
time_rip verify "$work/c2-yes.conf" /VERIFY
grep -q "every audio sector read with certainty" "$work/secure_compare.out" ||
    { echo "bench/secure.sh: the secure rip did not finish certain" >&2; exit 1; }
grep -q "all 10 track(s) match" "$work/verify.out" ||
    { echo "bench/secure.sh: the verification did not match" >&2; exit 1; }

plain=$(median <"$work/plain.ms")
echo
printf '%-34s %9.1f ms\n' "plain rip" "$plain"
for name in secure_c2 secure_compare verify; do
    ms=$(median <"$work/$name.ms")
    case $name in
        secure_c2) label="/SECURE, drive with C2 pointers" ;;
        secure_compare) label="/SECURE, drive without (compared)" ;;
        verify) label="/VERIFY (reference)" ;;
    esac
    printf '%-34s %9.1f ms  x%s of plain\n' "$label" "$ms" "$(ratio "$ms" "$plain")"
done
