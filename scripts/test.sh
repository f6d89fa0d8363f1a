#!/usr/bin/env bash
# Builds and tests everything: Linux Release, Linux ASan+UBSan, the Windows
# cross build with its end-to-end cases under Wine, and both programs against
# the kernel's CD drivers in qemu guests.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=${QUILLON_BUILD:-$top/build}
jobs=$(nproc)

step() { printf '\n=== %s\n' "$*"; }

step "Linux Release build"
cmake -S . -B "$out/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_WERROR=ON >/dev/null
cmake --build "$out/linux" -j "$jobs"
step "Linux Release tests"
ctest --test-dir "$out/linux" --output-on-failure -j "$jobs"

step "Format (clang-format) and lint (clang-tidy)"
cmake --build "$out/linux" --target check-format
cmake --build "$out/linux" --target check-tidy

step "Linux ASan+UBSan build"
cmake -S . -B "$out/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON \
  -DQUILLON_WERROR=ON >/dev/null
cmake --build "$out/asan" -j "$jobs"
step "Linux ASan+UBSan tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$out/asan" --output-on-failure -j "$jobs"

step "Fuzz targets (clang, libFuzzer): a short run each"
CC=clang CXX=clang++ cmake -S . -B "$out/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLON_FUZZ=ON >/dev/null
cmake --build "$out/fuzz" -j "$jobs" --target device_replies_fuzz device_speed_fuzz \
  device_drives_fuzz disc_toc_fuzz disc_cdtext_fuzz disc_trackmode_fuzz disc_sessions_fuzz \
  apecodec_decode_fuzz
# The TOC-reading targets start from discs whose tables pass the checks.
rm -rf "$out/fuzz/seeds"
python3 tests/fuzz/disc/make_seeds.py "$out/fuzz/seeds"
for target in device/device_replies_fuzz device/device_speed_fuzz device/device_drives_fuzz \
  disc/disc_toc_fuzz disc/disc_cdtext_fuzz disc/disc_trackmode_fuzz disc/disc_sessions_fuzz \
  apecodec/apecodec_decode_fuzz; do
  name=${target#disc/disc_}
  corpus=()
  [ -d "$out/fuzz/seeds/${name%_fuzz}" ] && corpus=("$out/fuzz/seeds/${name%_fuzz}")
  "$out/fuzz/tests/fuzz/$target" -runs=100000 -seed=1 "${corpus[@]}" 2>&1 | tail -n 1
done
# Inputs that once found faults, replayed.
"$out/fuzz/tests/fuzz/disc/disc_sessions_fuzz" tests/fuzz/disc/regressions/plan_* \
  tests/fuzz/disc/regressions/found_* 2>&1 | tail -n 1
"$out/fuzz/tests/fuzz/apecodec/apecodec_decode_fuzz" tests/fuzz/apecodec/regressions/header_* \
  tests/fuzz/apecodec/regressions/frame_* 2>&1 | tail -n 1

windows=1
if [ "${QUILLON_SKIP_WINDOWS:-0}" = 1 ]; then
  windows=0
  echo "Windows build skipped (QUILLON_SKIP_WINDOWS=1)"
else
  step "Windows cross build"
  scripts/build-windows.sh "$out/win"
  step "Windows tests under Wine"
  scripts/test-windows.sh "$out/win"
fi

step "Kernel driver tests (qemu)"
cmake -S . -B "$out/static" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_WERROR=ON \
  -DQUILLON_STATIC=ON -DQUILLON_TESTS=OFF >/dev/null
cmake --build "$out/static" -j "$jobs" --target quillon
kernel_args=(--quillon "$out/static/ripper/quillon" --work "$out/kernel")
if [ "$windows" = 1 ]; then
  kernel_args+=(--exe "$out/win/ripper/Quillon.exe")
fi
python3 tests/kernel/run_kernel_tests.py "${kernel_args[@]}"
echo
echo "All tests passed."
