# Wine settings for running the Windows build; source it:
#
#   . scripts/wine-env.sh <build-dir>   # prefix <build-dir>/wineprefix, server started
#   ...                                 # run .exe files, ctest
#   quillon_wine_stop                   # ends this prefix's wine server
#
# Quiet and fast: no debug channels, no Mono/Gecko installers, no desktop
# shell (it would hold an output pipe open for a second after each program
# touching user32), no display. A persistent server makes each run about 0.2 s
# instead of 1-2 s.

quillon_wine_build="${1:-${QUILLON_WINE_BUILD:-$PWD/build-win}}"
quillon_wine_build="$(cd "$quillon_wine_build" 2>/dev/null && pwd || echo "$quillon_wine_build")"
export WINEPREFIX="$quillon_wine_build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;explorer.exe=d;wnaspi32=n"
unset DISPLAY WAYLAND_DISPLAY

quillon_wine_start() {
    mkdir -p "$WINEPREFIX" || return 1
    # Fails harmlessly when this prefix's server is already running.
    setsid wineserver -p </dev/null >/dev/null 2>&1 || true
    # A persistent server writes the registry files only when it ends, so
    # our own mark tells a finished prefix. Either way wineboot starts the
    # prefix's service processes now, with /dev/null for their output: started
    # by the first program instead, they would inherit its stdout pipe and
    # hold it open for as long as the server lives, and whoever reads that
    # pipe (a test runner) would wait forever.
    if [ ! -f "$WINEPREFIX/.quillon-ready" ]; then
        if ! wineboot -i </dev/null >/dev/null 2>&1; then
            echo "wine-env.sh: wineboot -i failed for $WINEPREFIX" >&2
            return 1
        fi
        touch "$WINEPREFIX/.quillon-ready"
    else
        wineboot </dev/null >/dev/null 2>&1 || true
    fi
}

quillon_wine_stop() {
    wineserver -k >/dev/null 2>&1
    return 0
}

quillon_wine_start
