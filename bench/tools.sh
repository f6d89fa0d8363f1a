#!/usr/bin/env bash
# Side-by-side timings of the file tools against their peers:
#   Carvex and Splyce copying 1 GiB   vs  dd bs=1M over the same range
#   Mensor over a folder of 10,000 files  vs  find -size
# Prints the median of RUNS runs of each and their ratio (tool / peer).
#
#   bench/tools.sh [build-dir]        (default: build)
#
# The tools write through (O_DSYNC), so dd is timed twice: plain, and with
# conv=fdatasync, which gives the same durability as the tools' write.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tools="$build/tools"
for t in splyce carvex mensor; do
    [ -x "$tools/$t/$t" ] || { echo "bench/tools.sh: no $tools/$t/$t (build first)" >&2; exit 2; }
done
RUNS="${RUNS:-5}"
MIB=1048576
COUNT=$((1024 * MIB))

work="$(mktemp -d "${TMPDIR:-/tmp}/qbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# alternate <setup-cmd> <out-a> <out-b> <cmd-a...> -- <cmd-b...>: RUNS pairs
# of timings in us, one a line into out-a and out-b, the two commands taking
# turns (A B A B ...) so that a change in the machine's load hits both alike.
# The setup and a sync run untimed before each run, so that no run pays for
# the dirty pages of the one before.
alternate() {
    local setup="$1" out_a="$2" out_b="$3"
    shift 3
    local a=() b=() i t0 t1
    while [ "$1" != "--" ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    : >"$out_a"
    : >"$out_b"
    for ((i = 0; i < RUNS; i++)); do
        for side in a b; do
            eval "$setup"
            sync
            t0=$(now_ns)
            if [ $side = a ]; then "${a[@]}"; else "${b[@]}"; fi >/dev/null 2>&1 </dev/null
            t1=$(now_ns)
            if [ $side = a ]; then echo $(((t1 - t0) / 1000)) >>"$out_a"; else echo $(((t1 - t0) / 1000)) >>"$out_b"; fi
        done
    done
}

# peak_kib <cmd...>: the command's peak resident memory in KiB.
peak_kib() {
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 </dev/null
    cat "$work/peak"
}

median() { sort -n | awk '{v[NR] = $1} END {m = v[int((NR + 1) / 2)]; printf "%.1f", m / 1000}'; }

report() {  # name tool-ms peer-name peer-ms
    awk -v n="$1" -v a="$2" -v p="$3" -v b="$4" \
        'BEGIN {printf "%-34s %9.1f ms  %-26s %9.1f ms  ratio %.2f\n", n, a, p, b, a / b}'
}

echo "Preparing a 1 GiB + 2 MiB source and 10,000 small files in $work ..."
head -c $((COUNT + 2 * MIB)) /dev/urandom >"$work/src.bin"
head -c $((COUNT + 2 * MIB)) /dev/zero >"$work/target.bin"
mkdir "$work/many"
(cd "$work/many" && for ((i = 0; i < 10000; i++)); do head -c $((i % 4000 + 1)) /dev/zero >"f$i.bin"; done)
sync

# Carvex: bytes [1 MiB, 1 MiB + 1 GiB) of the source into a new file. The
# tools write through, so the peer that promises the same is dd with
# conv=fdatasync; plain dd is shown beside it.
rm -f "$work/out.bin"
carvex_kib=$(peak_kib "$tools/carvex/carvex" "$work/src.bin" $MIB $COUNT "$work/out.bin")
cmp -s <(tail -c +$((MIB + 1)) "$work/src.bin" | head -c $COUNT) "$work/out.bin" ||
    { echo "Carvex wrote the wrong bytes" >&2; exit 1; }
alternate 'rm -f "$work/out.bin"' "$work/t.carvex" "$work/t.dd_new_sync" \
    "$tools/carvex/carvex" "$work/src.bin" $MIB $COUNT "$work/out.bin" -- \
    dd if="$work/src.bin" of="$work/out.bin" bs=1M skip=1 count=1024 conv=fdatasync
alternate 'rm -f "$work/out.bin"' "$work/t.carvex2" "$work/t.dd_new" \
    "$tools/carvex/carvex" "$work/src.bin" $MIB $COUNT "$work/out.bin" -- \
    dd if="$work/src.bin" of="$work/out.bin" bs=1M skip=1 count=1024
carvex_ms=$(median <"$work/t.carvex")
dd_new_sync_ms=$(median <"$work/t.dd_new_sync")
carvex2_ms=$(median <"$work/t.carvex2")
dd_new_ms=$(median <"$work/t.dd_new")

# Splyce: the same range into an existing target at 1 MiB, not truncating it.
splyce_kib=$(peak_kib "$tools/splyce/splyce" "$work/target.bin" "$work/src.bin" $MIB $MIB $COUNT)
cmp -s <(tail -c +$((MIB + 1)) "$work/src.bin" | head -c $COUNT) \
    <(tail -c +$((MIB + 1)) "$work/target.bin" | head -c $COUNT) ||
    { echo "Splyce wrote the wrong bytes" >&2; exit 1; }
alternate ':' "$work/t.splyce" "$work/t.dd_upd_sync" \
    "$tools/splyce/splyce" "$work/target.bin" "$work/src.bin" $MIB $MIB $COUNT -- \
    dd if="$work/src.bin" of="$work/target.bin" bs=1M skip=1 seek=1 count=1024 conv=notrunc,fdatasync
alternate ':' "$work/t.splyce2" "$work/t.dd_upd" \
    "$tools/splyce/splyce" "$work/target.bin" "$work/src.bin" $MIB $MIB $COUNT -- \
    dd if="$work/src.bin" of="$work/target.bin" bs=1M skip=1 seek=1 count=1024 conv=notrunc
splyce_ms=$(median <"$work/t.splyce")
dd_upd_sync_ms=$(median <"$work/t.dd_upd_sync")
splyce2_ms=$(median <"$work/t.splyce2")
dd_upd_ms=$(median <"$work/t.dd_upd")

# Mensor: a size no file has, so both walk the whole folder.
[ -z "$("$tools/mensor/mensor" "$work/many/*.bin" 4001 /s)" ] || { echo "Mensor matched" >&2; exit 1; }
case "$("$tools/mensor/mensor" "$work/many/*.bin" 4000 /s)" in
    f3999.bin | f7999.bin) ;;
    *) echo "Mensor missed the files of 4000 bytes" >&2; exit 1 ;;
esac
alternate ':' "$work/t.mensor" "$work/t.find" \
    "$tools/mensor/mensor" "$work/many/*.bin" 4001 /s -- \
    find "$work/many" -maxdepth 1 -name '*.bin' -size 4001c
mensor_ms=$(median <"$work/t.mensor")
find_ms=$(median <"$work/t.find")

echo
echo "Medians of $RUNS alternating runs each (goal for the copies: ratio <= 1.10 against fdatasync):"
report "carvex 1 GiB -> new file" "$carvex_ms" "dd bs=1M conv=fdatasync" "$dd_new_sync_ms"
report "carvex 1 GiB -> new file" "$carvex2_ms" "dd bs=1M" "$dd_new_ms"
report "splyce 1 GiB -> existing target" "$splyce_ms" "dd bs=1M notrunc,fdatasync" "$dd_upd_sync_ms"
report "splyce 1 GiB -> existing target" "$splyce2_ms" "dd bs=1M notrunc" "$dd_upd_ms"
report "mensor 10,000 files, no match" "$mensor_ms" "find -size" "$find_ms"
echo "Peak resident memory (goal: below 16 MiB): carvex $((carvex_kib / 1024)) MiB, splyce $((splyce_kib / 1024)) MiB"
