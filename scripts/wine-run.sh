#!/bin/sh
# Runs a Windows program under Wine with the settings of wine-env.sh:
#
#   wine-run.sh [--prefix <dir>] program.exe [arguments...]
#
# The toolchain file makes this the emulator of ctest and gtest_discover_tests.
# A WINEPREFIX already in the environment (from wine-env.sh) wins over
# --prefix. A missing prefix is created once, under a lock, so parallel test
# runs don't race to build it and its set-up messages stay out of the output.
set -e
if [ "$1" = "--prefix" ]; then
    : "${WINEPREFIX:=$2}"
    shift 2
fi
if [ -z "$WINEPREFIX" ]; then
    echo "wine-run.sh: no WINEPREFIX (source scripts/wine-env.sh or pass --prefix)" >&2
    exit 125
fi
export WINEPREFIX
export WINEARCH="${WINEARCH:-win64}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=d;explorer.exe=d;wnaspi32=n}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.quillon-ready" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.quillon-ready" ]; then
            wineboot -i </dev/null >/dev/null 2>&1 && touch "$WINEPREFIX/.quillon-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
