#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the unit tests through ctest and
# the end-to-end cases of the tools, with output redirected to files.
#
#   scripts/test-windows.sh <windows-build-dir>
set -euo pipefail
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# shellcheck source=wine-env.sh
. scripts/wine-env.sh "$build"
trap quillon_wine_stop EXIT
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
python3 tests/e2e/test_tools.py --bin-dir "$build/tools" --runner wine
python3 tests/e2e/test_quillon.py --bin-dir "$build" --runner wine
python3 tests/e2e/test_mp3.py --bin-dir "$build" --runner wine
python3 tests/e2e/test_ape.py --bin-dir "$build" --runner wine
python3 tests/e2e/test_chd.py --bin-dir "$build" --runner wine
# Whole rips through the virtual drive's WNASPI32.DLL.
for suite in test_rip.py test_layouts.py test_delivery.py test_textparity.py test_offset.py \
    test_gaps.py test_secure.py test_riplog.py; do
    python3 "tests/e2e/$suite" --bin-dir "$build/ripper" --vdrive-dir "$build/vdrive" --runner wine
done
# MACD.exe decodes .ape files made by the Linux build's encoder.
linux_encoder="$(dirname "$build")/linux/tests/e2e/ape_encode_file"
if [ -f "$linux_encoder" ]; then
    python3 tests/e2e/test_macd.py --bin-dir "$build" --runner wine --encoder "$linux_encoder"
else
    echo "test_macd.py under Wine skipped: no Linux build's $linux_encoder"
fi
# The Linux build beside this one rips the same discs: the files must agree.
linux_build="$(dirname "$build")/linux"
if [ -x "$linux_build/ripper/quillon" ]; then
    python3 tests/e2e/test_parity.py --bin-dir "$linux_build" --windows-dir "$build"
else
    echo "test_parity.py skipped: no Linux build's $linux_build/ripper/quillon"
fi
