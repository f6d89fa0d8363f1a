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

# time_runs <setup-cmd> <cmd...>: RUNS timings in us, one a line. The setup
# and a sync run untimed before each run, so that no run pays for the dirty
# pages of the one before.
time_runs() {
    local setup="$1"
    shift
    local i t0 t1
    for ((i = 0; i < RUNS; i++)); do
        eval "$setup"
        sync
        t0=$(now_ns)
        "$@" >/dev/null 2>&1 </dev/null
        t1=$(now_ns)
        echo $(((t1 - t0) / 1000))
    done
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

# Carvex: bytes [1 MiB, 1 MiB + 1 GiB) of the source into a new file.
carvex_ms=$(time_runs 'rm -f "$work/out.bin"' "$tools/carvex/carvex" "$work/src.bin" $MIB $COUNT "$work/out.bin" | median)
cmp -s <(tail -c +$((MIB + 1)) "$work/src.bin" | head -c $COUNT) "$work/out.bin" ||
    { echo "Carvex wrote the wrong bytes" >&2; exit 1; }
dd_new_ms=$(time_runs 'rm -f "$work/out.bin"' dd if="$work/src.bin" of="$work/out.bin" bs=1M skip=1 count=1024 | median)
dd_new_sync_ms=$(time_runs 'rm -f "$work/out.bin"' dd if="$work/src.bin" of="$work/out.bin" bs=1M skip=1 count=1024 conv=fdatasync | median)

# Splyce: the same range into an existing target at 1 MiB, not truncating it.
splyce_ms=$(time_runs ':' "$tools/splyce/splyce" "$work/target.bin" "$work/src.bin" $MIB $MIB $COUNT | median)
cmp -s <(tail -c +$((MIB + 1)) "$work/src.bin" | head -c $COUNT) \
    <(tail -c +$((MIB + 1)) "$work/target.bin" | head -c $COUNT) ||
    { echo "Splyce wrote the wrong bytes" >&2; exit 1; }
dd_upd_ms=$(time_runs ':' dd if="$work/src.bin" of="$work/target.bin" bs=1M skip=1 seek=1 count=1024 conv=notrunc | median)
dd_upd_sync_ms=$(time_runs ':' dd if="$work/src.bin" of="$work/target.bin" bs=1M skip=1 seek=1 count=1024 conv=notrunc,fdatasync | median)

# Mensor: a size no file has, so both walk the whole folder.
[ -z "$("$tools/mensor/mensor" "$work/many/*.bin" 4001 /s)" ] || { echo "Mensor matched" >&2; exit 1; }
case "$("$tools/mensor/mensor" "$work/many/*.bin" 4000 /s)" in
    f3999.bin | f7999.bin) ;;
    *) echo "Mensor missed the files of 4000 bytes" >&2; exit 1 ;;
esac
mensor_ms=$(time_runs ':' "$tools/mensor/mensor" "$work/many/*.bin" 4001 /s | median)
find_ms=$(time_runs ':' find "$work/many" -maxdepth 1 -name '*.bin' -size 4001c | median)

echo
echo "Medians of $RUNS runs each:"
report "carvex 1 GiB -> new file" "$carvex_ms" "dd bs=1M" "$dd_new_ms"
report "carvex 1 GiB -> new file" "$carvex_ms" "dd bs=1M conv=fdatasync" "$dd_new_sync_ms"
report "splyce 1 GiB -> existing target" "$splyce_ms" "dd bs=1M notrunc" "$dd_upd_ms"
report "splyce 1 GiB -> existing target" "$splyce_ms" "dd bs=1M notrunc,fdatasync" "$dd_upd_sync_ms"
report "mensor 10,000 files, no match" "$mensor_ms" "find -size" "$find_ms"
