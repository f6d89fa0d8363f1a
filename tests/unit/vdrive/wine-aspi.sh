#!/bin/sh
# Runs the vdrive tests under Wine (through scripts/wine-run.sh) with the
# native WNASPI32.DLL preferred: Wine has a wnaspi32 of its own and would
# load it instead of ours, even by full path.
: "${WINEDLLOVERRIDES:=mscoree=;mshtml=;winemenubuilder.exe=d;explorer.exe=d}"
case ";$WINEDLLOVERRIDES;" in
    *";wnaspi32=n;"*) ;;
    *) WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wnaspi32=n" ;;
esac
export WINEDLLOVERRIDES
exec sh "$(dirname "$0")/../../../scripts/wine-run.sh" "$@"
