#!/bin/sh
# Configures and builds the Windows programs with mingw-w64:
#
#   scripts/build-windows.sh <build-dir> [extra cmake arguments...]
#
# Release, warnings as errors. Run the tests afterwards with
#   . scripts/wine-env.sh <build-dir> && ctest --test-dir <build-dir>; quillon_wine_stop
set -e
if [ $# -lt 1 ]; then
    echo "usage: $0 <build-dir> [cmake arguments...]" >&2
    exit 2
fi
build="$1"
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
generator=""
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ]; then
    generator="-GNinja"
fi
cmake -S "$root" -B "$build" $generator \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQUILLON_WERROR=ON \
    "$@"
cmake --build "$build" --parallel
